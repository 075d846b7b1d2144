// The overlay pass over the back buffer: the selected objects of the shown entries (counted,
// the first editable one remembered, the node-editing object chosen), the selection box with
// its handles, the nodes of the object under node editing, rubber bands and digitised shapes,
// the measure label and the snap marker. Marks are XOR'ed so they show on any background.
#include "core/GisMain.h"
#include "core/settings/GisFrameSettings.h"
#include "core/settings/MapSettings.h"
#include "foundation/format/DataConverter.h"
#include "foundation/format/FormatValue.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/ObjectHooks.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"
#include "render/VectorRenderer.h"
#include "render/VectorRendererParams.h"

#include <QApplication>
#include <QBrush>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace {

// The selection loop in DrawOverlays skips an index entry that has any one of these bits set,
// before it is counted, so it adds nothing to the counts or to the selection box.
constexpr uint32_t kGoneMask = 0x20000840u;
const QColor kSelectColour(0, 128, 128);
const QColor kDottedColour(191, 191, 191);
const QColor kOutlineColour(128, 128, 128);
const QColor kNodeColour(128, 128, 0);
const QColor kMarkerColour(0, 128, 128);

// The constructor of g_install runs during static initialisation and stores DrawOverlays in the
// hook, so the pass is reached through a function pointer and not through a direct call.
struct SInstall {
    SInstall() { CPlainMap::SHooks::sm_drawOverlays = &CPlainMap::DrawOverlays; }
} g_install;

// Includes the displacement currently set on the transformer, so what is placed through it follows
// a drag. Adding 0.5 before floor rounds halves upwards on both sides of zero: 10.5 becomes 11 and
// -2.5 becomes -2, which keeps shapes from jumping at the window origin.
QPointF Window(CVectorTransformer* t, const CVectorPoint& p)
{
    C2DPoint w;
    t->MapToScreenWithDispD(&p, &w);
    return QPointF(std::floor(w.x + 0.5), std::floor(w.y + 0.5));
}

// The counterpart of Window without the displacement, for points that must stay in place while
// others are dragged.
QPointF WindowPlain(CVectorTransformer* t, const CVectorPoint& p)
{
    C2DPoint w;
    t->MapToScreenD(&p, &w);
    return QPointF(std::floor(w.x + 0.5), std::floor(w.y + 0.5));
}

// Antialiasing has to be off, because XOR works on whole pixels and partly covered edges would not
// cancel when drawn twice. The setting stays on the painter, so the caller must save and restore
// it, as DrawOverlays does.
void XorMode(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
}

QPen SolidPen(const QColor& colour)
{
    QPen pen(colour, 1);
    // A cosmetic pen stays one pixel wide whatever transform the painter has.
    pen.setCosmetic(true);
    return pen;
}

QPen DottedPen()
{
    QPen pen(kDottedColour, 1, Qt::DotLine);
    pen.setCosmetic(true);
    return pen;
}

// A square frame reaching half pixels to each side of the point.
QRectF SquareAround(const QPointF& p, double side)
{
    const double h = side / 2;
    return QRectF(p.x() - h, p.y() - h, side, side);
}

// The symbol margins of a point primitive: the layer's restyle style for points, else the
// object's own; all 1 without a symbol.
SSymbolMargins PointMargins(const CVectorObject* object, const CVectorMapLayer* entry)
{
    // The entry may be null, in which case the object's own style counts. Bit 1 of the restyle
    // mask is what hands points over to the entry's style.
    const CVectorObjectStyle& style =
        entry && (entry->m_objectTypesToRestyle & 1) ? entry->m_objectRestyleStyle : object->m_style;
    SSymbolMargins margins;
    // The lookup writes to a separate variable, so a failed lookup cannot leave half-filled
    // margins in the result.
    SSymbolMargins found;
    if ((style.m_pointType == 1 || style.m_pointType == 2) && SObjectModelHooks::sm_symbols &&
        SObjectModelHooks::sm_symbols->GetSymbolMargins(int(style.m_pointType), object->m_layer, style.m_pointValue, found))
        margins = found;
    return margins;
}

// "%s" replaced in order by the arguments.
QString FormatStrings(const QString& format, const QStringList& args)
{
    // One pass over the format, so a "%s" inside an argument is copied as text and not replaced
    // again. Placeholders beyond the last argument vanish: "X %s Y %s" with the single argument 1
    // gives "X 1 Y ". A percent sign before any other character is kept.
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next < args.size()) out += args[next];
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

QString Number(double v)
{
    // The measure label sends its coordinates and its length through here, so they share the same
    // rounding and digit splitting.
    SFormatValue format;
    format.Round = 3;
    format.SplitDigits = true;
    QString text;
    CDataConverter::FormatDouble(v, text, &format);
    return text;
}

// A zeroed image of the back buffer's size: the band is stroked on it without XOR (the
// cosmetic stroker, far cheaper than Qt's XOR path on long dotted lines), then the marked
// pixels are XOR'ed into the target and zeroed again, strip by strip along the edges.
QImage& XorScratch()
{
    // One image lives on between calls to avoid an allocation for every band. Its pixels must all
    // be zero whenever XorRectOnImage is not running, since any leftover would be XOR'ed into a
    // later target; calls must not overlap.
    static QImage scratch;
    return scratch;
}
// Rectangle r in the painter's pen, XOR'ed into the painter's image: the very pixels Qt's XOR
// mode sets. False (nothing drawn) where that cannot be promised: a transform, a clip that is
// not one rectangle, a band reaching past the image or too small for four separate strips.
bool XorRectOnImage(QPainter* painter, const QRectF& r)
{
    // The device pointer is null after the cast when the painter does not draw on a QImage, and
    // then the pixels cannot be reached directly. Without a transform, r is already in image
    // pixels.
    auto* image = dynamic_cast<QImage*>(painter->device());
    if (!image || painter->transform().type() != QTransform::TxNone) return false;
    // The pixels are handled below as 32-bit words with alpha in the top byte, which holds for
    // this format. Any other composition mode would give a different result from the XOR done by
    // hand.
    if (image->format() != QImage::Format_ARGB32_Premultiplied ||
        painter->compositionMode() != QPainter::RasterOp_SourceXorDestination)
        return false;
    QRect clip = image->rect();
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion();
        // An empty clip region has no rectangles and is turned down here too, so the caller's
        // normal drawing deals with it.
        if (region.rectCount() != 1) return false;
        clip &= region.boundingRect();
    }
    const QRectF n = r.normalized();
    // Written as a negated "all below the limit" so that NaN fails as well, since comparisons with
    // NaN are false. The limit also keeps the conversions to int below in range.
    if (!(std::fabs(n.left()) < 1e6 && std::fabs(n.top()) < 1e6 && std::fabs(n.right()) < 1e6 && std::fabs(n.bottom()) < 1e6))
        return false;
    // The outer box leaves room for the pen around the edges; rr and b are exclusive. A band from
    // 10 to 50 gives l = 8 and rr = 53, so the edge at 10 lies in the left strip 8 to 12 and the
    // edge at 50 in the right strip 48 to 52.
    const int l = int(std::floor(n.left())) - 2, t = int(std::floor(n.top())) - 2;
    const int rr = int(std::ceil(n.right())) + 3, b = int(std::ceil(n.bottom())) + 3;
    // The strips take five rows at the top and five at the bottom, so a side of 12 still leaves
    // two rows between them. The containment test is needed because the loops write straight to
    // the scan lines.
    if (rr - l < 12 || b - t < 12 || !image->rect().contains(QRect(QPoint(l, t), QPoint(rr - 1, b - 1)))) return false;
    QImage& scratch = XorScratch();
    // A new target size needs a new scratch image, which is cleared because QImage does not
    // initialise its memory. If the allocation fails the caller draws the band itself, and the
    // next call tries again.
    if (scratch.size() != image->size()) {
        scratch = QImage(image->size(), QImage::Format_ARGB32_Premultiplied);
        if (scratch.isNull()) return false;
        scratch.fill(0);
    }
    const QPen pen = painter->pen();
    {
        // The inner scope ends this painter before the pixels are read directly. It gets the same
        // pen and clip as the target's painter, so the dot pattern and the cut edges come out the
        // same.
        QPainter p(&scratch);
        p.setRenderHint(QPainter::Antialiasing, false);
        if (painter->hasClipping()) p.setClipRect(clip);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
    }
    // The alpha bits are masked off so that XOR leaves the target's alpha alone. Grey 191 is 0xBF,
    // so white 0xFFFFFFFF turns into 0xFF404040, and a second XOR brings the white back.
    const uint32_t colour = pen.color().rgba() & 0x00FFFFFFu;
    // Walking just the edges saves most of the work on a large band. One from (100,100) to
    // (1100,900) has an outer box of 1005 by 805 pixels, about 809,000, while the four strips hold
    // 18,000. The side strips start below the top strip and end above the bottom one, so no pixel
    // is visited twice.
    const QRect parts[4] = {QRect(QPoint(l, t), QPoint(rr - 1, t + 4)), QRect(QPoint(l, b - 5), QPoint(rr - 1, b - 1)),
                            QRect(QPoint(l, t + 5), QPoint(l + 4, b - 6)), QRect(QPoint(rr - 5, t + 5), QPoint(rr - 1, b - 6))};
    for (const QRect& part : parts) {
        const QRect hit = part & scratch.rect();
        for (int y = hit.top(); y <= hit.bottom() && !hit.isEmpty(); ++y) {
            auto* s = reinterpret_cast<uint32_t*>(scratch.scanLine(y));
            auto* d = reinterpret_cast<uint32_t*>(image->scanLine(y));
            for (int x = hit.left(); x <= hit.right(); ++x)
                if (s[x]) {
                    d[x] ^= colour;
                    // Clearing the pixel at once keeps the scratch image ready for the next call
                    // without a full fill.
                    s[x] = 0;
                }
        }
    }
    return true;
}

}  // namespace

// Column and row run from -1 to 1, with 0 for the middle of a side. With size 8, displacement 5
// and a box from 100 to 200, the left handle spans 87 to 95, the middle one 146 to 154 and the
// right one 205 to 213, so the outer handles stay clear of the box. The result has meaning only
// while m_selectionBoxValid is set.
RECT CPlainMap::GetSelectionControlRect(int column, int row) const
{
    const int s = m_mapSettings ? m_mapSettings->ControlsSize : 8;
    const int g = m_mapSettings ? m_mapSettings->ControlsDisplacement : 5;
    auto side = [&](int k, double lo, double hi) {
        return k < 0 ? LONG(lo - s - g) : k > 0 ? LONG(hi + g) : LONG((hi + lo - s) / 2);
    };
    RECT r;
    r.left = side(column, m_selLeft, m_selRight);
    r.right = r.left + s;
    r.top = side(row, m_selTop, m_selBottom);
    r.bottom = r.top + s;
    return r;
}

// Builds one path per primitive in window pixels and paints it with the look of the current drag
// state. The painter must already be in XOR mode and the transformer must carry the displacement
// wanted. Without params there is no entry to restyle points, and texts are left out.
void CPlainMap::DrawSelectedObject(QPainter* painter, CVectorObject* object, CVectorTransformer* t,
                                   SVectorRendererParams* params)
{
    // In these drag states the object gets a thin outline as well, and DrawOverlays leaves out the
    // selection box and its handles.
    const bool dragLook = m_dragState >= 3 && m_dragState <= 5;
    const QBrush hatch(kSelectColour, Qt::DiagCrossPattern);
    const CVectorMapLayer* entry = params ? params->m_entry : nullptr;
    for (CVectorPrimitive& p : object->m_primitives) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        if (p.m_type == CVectorPrimitive::TYPE_POINT) {
            const SSymbolMargins m = PointMargins(object, entry);
            // Points are stored in pairs, the place and a second point that gives size and
            // direction; an odd last point is ignored.
            for (int n = 0; n + 1 < p.GetPointCount(); n += 2) {
                const QPointF a = Window(t, p.m_points[size_t(n)]), b = Window(t, p.m_points[size_t(n) + 1]);
                // The vector q is d turned by a right angle, so the margins turn and scale with
                // the symbol. For a = (100,100), b = (110,100) and margins of 1, d is (10,0) and q
                // is (0,10), which gives a square from 90 to 110 in both directions.
                const QPointF d = b - a, q(-d.y(), d.x());
                path.addPolygon(QPolygonF({a + m.m_right * d + m.m_down * q, a + m.m_right * d - m.m_up * q,
                                           a - m.m_left * d - m.m_up * q, a - m.m_left * d + m.m_down * q}));
                path.closeSubpath();
            }
        } else if (p.m_type == CVectorPrimitive::TYPE_TEXT) {
            C2DPoint corners[4];
            if (!p.m_textPart || !params || !m_renderer || !m_renderer->CalcTextRectangle(p.m_textPart.get(), corners, true, params))
                continue;
            QPolygonF box;
            for (const C2DPoint& c : corners) box << QPointF(std::floor(c.x + 0.5), std::floor(c.y + 0.5));
            path.addPolygon(box);
            path.closeSubpath();
        } else {
            int m = 0;
            // The offset m moves on in the loop header, so parts skipped for having fewer than two
            // points are still stepped over and later parts read the right points.
            for (int k = 0; k < p.GetPartCount(); m += p.m_partSizes[size_t(k)], ++k) {
                const int size = p.m_partSizes[size_t(k)];
                if (size < 2) continue;
                QPolygonF part;
                for (int v = 0; v < size; ++v) part << Window(t, p.m_points[size_t(m + v)]);
                path.addPolygon(part);
                // Polygon parts go into one path with odd-even filling, so a part inside another
                // one shows as a hole in the hatching.
                if (p.m_type == CVectorPrimitive::TYPE_POLYGON) path.closeSubpath();
            }
        }
        if (path.isEmpty()) continue;
        // The hatching moves with the object.
        painter->setBrushOrigin(path.elementAt(0).x, path.elementAt(0).y);
        if (dragLook) {
            painter->setPen(SolidPen(kOutlineColour));
            painter->setBrush(p.m_type == CVectorPrimitive::TYPE_POLYLINE ? Qt::NoBrush : hatch);
        } else if (p.m_type == CVectorPrimitive::TYPE_POLYLINE) {
            // A polyline has no inside to fill, so the hatch brush is used as a four-pixel pen
            // along the line.
            painter->setPen(QPen(hatch, 4));
            painter->setBrush(Qt::NoBrush);
        } else {
            painter->setPen(Qt::NoPen);
            painter->setBrush(hatch);
        }
        painter->drawPath(path);
    }
}

// Bit 1 of the flags marks a selected node, drawn filled; other nodes get a frame. Bit 2 adds the
// larger marker. The caller is expected to have set XOR mode.
void CPlainMap::DrawOPMPoint(QPainter* painter, int x, int y, int flags)
{
    const QPointF p(x, y);
    if (flags & 1) {
        // Pattern inversion with the node brush: the target XOR the node colour.
        const int side = m_mapSettings ? m_mapSettings->SelectedNodeSize : 8;
        painter->fillRect(SquareAround(p, side).toRect(), kNodeColour);
    } else {
        const int side = m_mapSettings ? m_mapSettings->EditNodeSize : 6;
        painter->setPen(SolidPen(kNodeColour));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(SquareAround(p, side).toRect());
    }
    // The marker shows only while nothing is being dragged. Its frame reaches five pixels from the
    // node, and with MoveSeveralPointsAtOnce four diagonal ticks run from 7 to 11 pixels outside
    // it.
    if ((flags & 2) && m_dragState == 0) {
        painter->setPen(SolidPen(kMarkerColour));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRect(x - 5, y - 5, 10, 10));
        if (m_mapSettings && m_mapSettings->MoveSeveralPointsAtOnce)
            for (int sx : {-1, 1})
                for (int sy : {-1, 1}) painter->drawLine(x + sx * 7, y + sy * 7, x + sx * 11, y + sy * 11);
    }
}

// A null rect means the whole target. Besides painting, the pass rebuilds the selection counts,
// the first selected ids, the selection box and the node-editing object. The order matters: the
// entries are walked first, because the handles need the finished box and DrawNodes needs the
// object chosen from the counts.
void CPlainMap::DrawOverlays(CPlainMap* map, QPainter* painter, const RECT* rect)
{
    if (!map || !painter) return;
    CPlainMap& m = *map;
    painter->save();
    XorMode(painter);
    if (rect) painter->setClipRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    // These members are rebuilt from nothing on every pass. Objects are counted and added to the
    // box before any test against the drawn area, so a partial repaint does not shrink the box to
    // what is visible.
    m.m_selectionBoxValid = false;
    m.m_selectedCount = m.m_selectedEditableCount = 0;
    m.m_firstSelectedLayerUid = m.m_firstSelectedObjectUid = -1;
    const int reserve = m.m_settings ? m.m_settings->ObjectCheckReserve : 3;
    const RECT whole{0, 0, m.GetTargetWidth(), m.GetTargetHeight()};
    const RECT area = rect ? *rect : whole;
    // The area is widened by the reserve so that marks reaching in from objects just outside are
    // drawn too. The integer copy is rounded outwards, never cutting into the wider area.
    const double wl = area.left - reserve, wt = area.top - reserve, wr = area.right + reserve, wb = area.bottom + reserve;
    const RECT work{LONG(std::floor(wl)), LONG(std::floor(wt)), LONG(std::ceil(wr)), LONG(std::ceil(wb))};
    const double minSize = m.m_mapSettings ? double(m.m_mapSettings->SelectionMinimalObjectSize) : 2.0;
    CVectorLoader* loader = m.m_gisMain ? m.m_gisMain->GetVectorLoaderObject() : nullptr;
    CVectorCache* cache = loader ? loader->GetCache() : nullptr;
    CVectorObjIndex* nodeCandidate = nullptr;
    CVectorGeoLayer* nodeCandidateLayer = nullptr;

    SLayerLoopingParams loop;
    loop.m_visibleOnly = true;
    m.LayerLoopingInit();
    while (CVectorMapLayer* entry = m.LayerLoopingNext(&loop)) {
        CVectorGeoLayer* layer = entry->m_vectorLayer;
        // The list must be brought up to date before m_selection is read below.
        layer->UpdateSelectedObjectsList();
        CVectorTransformer* t = m.GetTransformerForLayer(layer);
        if (layer->m_selection.empty() || !t) continue;
        // From here until ResetDisplacement the transformer carries the displacement for this
        // entry. No path between the two leaves the loop body, so it is not left on for the next
        // entry.
        m.InitTransformerDisplacement(t, entry->m_readOnly);
        SVectorRendererParams params;
        if (m.m_renderer) {
            m.m_renderer->InitRendererParams(&params, map, entry, t, rect);
            // InitRendererParams comes first, and the clip fields are then replaced with the
            // widened work area.
            params.m_clipLeft = float(wl), params.m_clipTop = float(wt);
            params.m_clipRight = float(wr), params.m_clipBottom = float(wb);
            params.m_reloadFlags = CVectorLoader::LOAD_MAP;
        }
        // The work box in map coordinates, through the inverse of the displacement.
        CVectorPoint mn, mx;
        // All four corners are converted, because a rotated or mirrored map can have its extremes
        // at any of them. The resulting box is used for a cheap test against the stored object
        // boxes.
        const C2DPoint corners[4] = {{wl, wt}, {wr, wt}, {wr, wb}, {wl, wb}};
        for (int i = 0; i < 4; ++i) {
            CVectorPoint p;
            t->ScreenToMapD(&corners[i], &p);
            if (i == 0) mn = mx = p;
            mn.x = std::min(mn.x, p.x), mn.y = std::min(mn.y, p.y);
            mx.x = std::max(mx.x, p.x), mx.y = std::max(mx.y, p.y);
        }
        // The entry's box is gathered in map coordinates; the flag tells a box that has not been
        // started from one that really lies at zero.
        bool any = false;
        double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        auto addBox = [&](double x0, double y0, double x1, double y1) {
            if (!any) bx0 = x0, by0 = y0, bx1 = x1, by1 = y1, any = true;
            bx0 = std::min(bx0, x0), by0 = std::min(by0, y0);
            bx1 = std::max(bx1, x1), by1 = std::max(by1, y1);
        };
        auto addWindowPoint = [&](double x, double y) {
            const C2DPoint w{x, y};
            CVectorPoint p;
            t->ScreenToMapD(&w, &p);
            addBox(p.x, p.y, p.x, p.y);
        };
        const bool restylesText = (entry->m_textFullRestyleFlags & 0xF) != 0;
        // An object with text of a re-styling entry: drawn when its text shows; its extent
        // comes from the object itself, not from the stored box.
        auto textObject = [&](CVectorObject* o) {
            if (m.m_renderer && m.m_renderer->TestIfWeNeedToDrawRestyledText(o, &params)) m.DrawSelectedObject(painter, o, t, &params);
            for (CVectorPrimitive& p : o->m_primitives) {
                if (p.m_type == CVectorPrimitive::TYPE_POINT) {
                    const SSymbolMargins margins = PointMargins(o, entry);
                    for (int n = 0; n + 1 < p.GetPointCount(); n += 2) {
                        C2DPoint a, b;
                        if (p.CalcPointMinMax(n, a, b, &margins)) addBox(a.x, a.y, b.x, b.y);
                    }
                } else if (p.m_type == CVectorPrimitive::TYPE_TEXT) {
                    C2DPoint c[4];
                    if (p.m_textPart && m.m_renderer && m.m_renderer->CalcTextRectangle(p.m_textPart.get(), c, true, &params))
                        for (const C2DPoint& w : c) addWindowPoint(w.x, w.y);
                } else {
                    for (const CVectorPoint& v : p.m_points) addBox(v.x, v.y, v.x, v.y);
                }
            }
        };
        // The object pointer alone is not enough: the flag must also say that its map part is
        // loaded.
        auto inMemory = [](CVectorObjIndex* e) { return e->m_object && (e->m_flags & VOI_MAP_LOADED); };
        if (loader) loader->PrepareForLayerLoad(layer);
        int queued = 0;
        bool queueFailed = false;
        // A true result from AddObjectToLoad means failure. After the first failure nothing more
        // is queued, and the selection loop stops.
        auto queue = [&](CVectorObjIndex* e) {
            if (!loader || queueFailed) return;
            if (loader->AddObjectToLoad(e)) queueFailed = true;  // what was queued is still drawn
            else ++queued;
        };
        // The loop runs over a copy, so it stays valid if a call inside it changes the layer's
        // selection.
        for (CVectorObjIndex* e : std::vector<CVectorObjIndex*>(layer->m_selection)) {
            if (queueFailed) break;
            if (!e || e->m_mapPosition == 0 || (e->m_flags & kGoneMask)) continue;
            ++m.m_selectedCount;
            // The short circuit keeps read-only entries out of the editable count. The first
            // editable object found supplies the ids and the candidate for node editing, which is
            // used later only if the count is still 1.
            if (!entry->m_readOnly && ++m.m_selectedEditableCount == 1) {
                m.m_firstSelectedLayerUid = layer->m_uid;
                m.m_firstSelectedObjectUid = e->m_uid;
                nodeCandidate = e;
                nodeCandidateLayer = layer;
            }
            // The stored box does not allow for the restyled text, so the tests below are
            // bypassed. The object itself is needed for its extent, hence it is queued when it is
            // not in memory, even if it turns out to lie outside the view.
            if (restylesText && (e->m_flags & VOI_HAS_TEXT)) {
                if (inMemory(e)) {
                    if (cache) cache->ObjectUsed(e->m_object);
                    textObject(e->m_object);
                } else {
                    queue(e);
                }
                continue;
            }
            // An inverted box, or one with NaN, fails this test. Such an object stays counted but
            // adds nothing to the selection box and is not drawn.
            if (!(e->m_xmin <= e->m_xmax && e->m_ymin <= e->m_ymax)) continue;
            addBox(e->m_xmin, e->m_ymin, e->m_xmax, e->m_ymax);
            if (mn.x > e->m_xmax || mn.y > e->m_ymax || e->m_xmin > mx.x || e->m_ymin > mx.y) continue;
            const QPointF a = Window(t, CVectorPoint{e->m_xmin, e->m_ymin}), b = Window(t, CVectorPoint{e->m_xmax, e->m_ymax});
            // Skipped only when both sides are too small: with a minimum of 2, an object of 1 by 1
            // pixel is dropped while one of 1 by 40 is drawn. It already belongs to the selection
            // box.
            if (minSize > std::fabs(b.x() - a.x()) && minSize > std::fabs(b.y() - a.y())) continue;
            if (inMemory(e)) {
                if (cache) cache->ObjectUsed(e->m_object);
                m.DrawSelectedObject(painter, e->m_object, t, &params);
            } else if (loader) {
                // Queued objects are drawn after the loop, once those in memory are done. Without
                // a loader the object is loaded on the spot, where a false result from LoadObject
                // means success.
                queue(e);
            } else if (!layer->LoadObject(e, CVectorObject::PART_MAP) && e->m_object) {
                m.DrawSelectedObject(painter, e->m_object, t, &params);
            }
        }
        // The loader is asked for results only if something was queued. The text test is repeated
        // because an object with restyled text still has to add its extent to the box.
        if (queued > 0)
            while (CVectorObjIndex* e = loader->GetNextLoadedObject(CVectorLoader::LOAD_MAP)) {
                if (!e->m_object) continue;
                if (restylesText && (e->m_flags & VOI_HAS_TEXT)) textObject(e->m_object);
                else m.DrawSelectedObject(painter, e->m_object, t, &params);
            }
        if (loader) loader->FinalizeLayerLoad();
        t->ResetDisplacement();
        if (!any) continue;
        // The entry's box in window pixels, without displacement.
        C2DPoint p0, p1;
        const CVectorPoint c0{bx0, by0}, c1{bx1, by1};
        // The displacement has been reset by now. Map and window axes may run in opposite
        // directions, so the converted corners are sorted again before they are merged into the
        // box of all entries.
        t->MapToScreenD(&c0, &p0);
        t->MapToScreenD(&c1, &p1);
        const double l = std::min(p0.x, p1.x), r = std::max(p0.x, p1.x);
        const double top = std::min(p0.y, p1.y), bottom = std::max(p0.y, p1.y);
        if (!m.m_selectionBoxValid) {
            m.m_selLeft = l, m.m_selTop = top, m.m_selRight = r, m.m_selBottom = bottom;
            m.m_selectionBoxValid = true;
        } else {
            m.m_selLeft = std::min(m.m_selLeft, l), m.m_selTop = std::min(m.m_selTop, top);
            m.m_selRight = std::max(m.m_selRight, r), m.m_selBottom = std::max(m.m_selBottom, bottom);
        }
    }

    // Node editing: exactly one editable selected object in mode 3.
    if (m.m_mode == MODE_MANAGE_POINTS && m.m_selectedEditableCount == 1 && nodeCandidate) {
        // An object whose map part is in memory is used as it is; otherwise it is loaded first. If
        // that fails, or the conditions above do not hold, the node-editing object is cleared, so
        // DrawNodes cannot work on an earlier one.
        if (((nodeCandidate->m_object && (nodeCandidate->m_flags & VOI_MAP_LOADED)) ||
             !nodeCandidateLayer->LoadObject(nodeCandidate, CVectorObject::PART_MAP)) &&
            nodeCandidate->m_object)
            m.SetOPMObject(nodeCandidate->m_object);
        else
            m.SetOPMObject(nullptr);
    } else {
        m.SetOPMObject(nullptr);
    }

    if (m.m_mode == MODE_MANAGE_OBJECTS && m.m_selectionBoxValid && (m.m_dragState < 3 || m.m_dragState > 5)) {
        auto round = [](double v) { return int(v + 0.5); };
        painter->setPen(DottedPen());
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRect(QPoint(round(m.m_selLeft), round(m.m_selTop)),
                                QPoint(round(m.m_selRight), round(m.m_selBottom))));
        for (int column = -1; column <= 1; ++column)
            for (int row = -1; row <= 1; ++row) {
                if (!column && !row) continue;
                const RECT h = m.GetSelectionControlRect(column, row);
                const QRect q(h.left, h.top, h.right - h.left, h.bottom - h.top);
                if (column && row) {
                    // Corner handles simply invert the target; this mode ignores the source
                    // colour, so the black passed to fillRect has no effect. XOR mode must be set
                    // again for what follows.
                    painter->setCompositionMode(QPainter::RasterOp_NotDestination);
                    painter->fillRect(q, Qt::black);
                    painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                } else {
                    // Under XOR, white inverts the target and black leaves it unchanged, so the
                    // visible handle is the inside of the ellipse. Growing the rectangle by one
                    // pixel makes up for the pen that does not show.
                    painter->setPen(QPen(Qt::black, 1));
                    painter->setBrush(Qt::white);
                    painter->drawEllipse(q.adjusted(-1, -1, 1, 1));
                }
            }
    }
    // The widened work area is passed on, so nodes just outside the repainted area still draw the
    // part of their mark that reaches in.
    if (m.m_mode == MODE_MANAGE_POINTS) m.DrawNodes(painter, work);
    m.DrawRubberBands(painter);
    if (m.m_snapMarkerKind != 0) {
        const QPointF s(m.m_snapMarker.x, m.m_snapMarker.y);
        painter->setPen(DottedPen());
        painter->setBrush(Qt::NoBrush);
        painter->drawLine(s - QPointF(25, 0), s + QPointF(25, 0));
        painter->drawLine(s - QPointF(0, 25), s + QPointF(0, 25));
        // Kind 2 gets the dotted cross alone; other non-zero kinds also get a circle of radius 7.
        if (m.m_snapMarkerKind != 2) {
            painter->setPen(SolidPen(kMarkerColour));
            painter->drawEllipse(s, 7, 7);
        }
    }
    painter->restore();
}

void CPlainMap::DrawNodes(QPainter* painter, const RECT& work)
{
    CVectorObject* object = GetOPMObject();
    CVectorTransformer* t = object ? GetTransformerForLayer(object->m_layer) : nullptr;
    if (!t) return;
    // Any earlier displacement is dropped first. In drag state 11 the offset from the press point
    // to the drag point is set, which Window applies and WindowPlain ignores.
    t->ResetDisplacement();
    if (m_dragState == 11) t->SetSourceDisplacement(&m_pressPoint, &m_dragPoint);
    const QRectF box(work.left, work.top, work.right - work.left, work.bottom - work.top);
    // Selected nodes follow the drag; the others stay.
    auto place = [&](const CVectorPoint& p, int flags) { return (flags & 1) ? Window(t, p) : WindowPlain(t, p); };
    auto mark = [&](const QPointF& w, int flags) {
        if (box.contains(w)) DrawOPMPoint(painter, int(w.x()), int(w.y()), flags);
    };
    const QPen outline = SolidPen(kOutlineColour);
    // The point states are kept apart from the object, so both sizes limit the loop, and a node
    // without a stored state counts as having no flags.
    for (size_t i = 0; i < object->m_primitives.size() && i < m_objectPointState.m_primitives.size(); ++i) {
        const CVectorPrimitive& p = object->m_primitives[i];
        CPrimitivePointState& state = m_objectPointState.m_primitives[i];
        auto flagsOf = [&](int n) { return n < int(state.m_points.size()) ? state.m_points[size_t(n)] : 0; };
        if (p.m_type == CVectorPrimitive::TYPE_TEXT) {
            if (!p.m_textPart) continue;
            const QPointF a = place(p.m_textPart->m_anchor, state.m_anchor), d = place(p.m_textPart->m_direction, state.m_direction);
            painter->setPen(outline);
            painter->drawLine(a, d);
            mark(a, state.m_anchor);
            mark(d, state.m_direction);
            continue;
        }
        // The points are converted once, so the outline and the marks land on exactly the same
        // pixels, and a segment between a dragged node and a fixed one stretches.
        std::vector<QPointF> w(p.m_points.size());
        for (size_t n = 0; n < w.size(); ++n) w[n] = place(p.m_points[n], flagsOf(int(n)));
        painter->setPen(outline);
        painter->setBrush(Qt::NoBrush);
        if (p.m_type == CVectorPrimitive::TYPE_POINT) {
            for (size_t n = 0; n + 1 < w.size(); n += 2) painter->drawLine(w[n], w[n + 1]);
        } else {
            size_t start = 0;
            for (int32_t size : p.m_partSizes) {
                if (size >= 2 && start + size_t(size) <= w.size()) {
                    const QPolygonF part(QList<QPointF>(w.begin() + qsizetype(start), w.begin() + qsizetype(start + size_t(size))));
                    // QRectF::intersects is false for a rectangle without width or height, so a
                    // level or upright part is accepted through its first point instead.
                    if (part.boundingRect().intersects(box) || box.contains(part.first())) {
                        if (p.m_type == CVectorPrimitive::TYPE_POLYGON) painter->drawPolygon(part);
                        else painter->drawPolyline(part);
                    }
                }
                // The start moves on for skipped parts too, and a negative size does not move it
                // back.
                start += size_t(std::max(size, 0));
            }
        }
        for (size_t n = 0; n < w.size(); ++n) mark(w[n], flagsOf(int(n)));
    }
    // The insertion preview on the hovered segment.
    if ((m_dragState == 0 || m_dragState == 12) && m_hoverPrimitive >= 0 && size_t(m_hoverPrimitive) < object->m_primitives.size()) {
        const CVectorPrimitive& p = object->m_primitives[size_t(m_hoverPrimitive)];
        if (m_hoverPointBefore >= 0 && m_hoverPointAfter >= 0 && m_hoverPointBefore < p.GetPointCount() &&
            m_hoverPointAfter < p.GetPointCount()) {
            const QPointF a = WindowPlain(t, p.m_points[size_t(m_hoverPointBefore)]);
            const QPointF b = WindowPlain(t, p.m_points[size_t(m_hoverPointAfter)]);
            const QPointF d(m_dragPoint.x, m_dragPoint.y);
            painter->setPen(SolidPen(kMarkerColour));
            painter->drawLine(a, d);
            painter->drawLine(d, b);
            painter->setPen(SolidPen(kNodeColour));
            painter->drawRect(SquareAround(d, m_mapSettings ? m_mapSettings->EditNodeSize : 6).toRect());
        }
    }
    t->ResetDisplacement();
}

// Picks the drawing by drag state: the selection band, a single line for one plugin point kind, or
// the shape being digitised. Other states draw nothing. It relies on the XOR mode set by
// DrawOverlays.
void CPlainMap::DrawRubberBands(QPainter* painter)
{
    const int state = m_dragState;
    if (state == 1) {
        painter->setPen(DottedPen());
        painter->setBrush(Qt::NoBrush);
        const QRectF band(QPointF(m_pressPoint.x, m_pressPoint.y), QPointF(m_currentPoint.x, m_currentPoint.y));
        // XorRectOnImage draws either the complete band or nothing, so the fallback never draws it
        // a second time, which would erase it under XOR.
        if (!XorRectOnImage(painter, band)) painter->drawRect(band);
        return;
    }
    if (state == 50 && m_pluginPointKind == 5) {
        painter->setPen(DottedPen());
        painter->drawLine(QPointF(m_pressPoint.x, m_pressPoint.y), QPointF(m_currentPoint.x, m_currentPoint.y));
        return;
    }
    if (state != 20 && state != 30 && state != 40 && state != 50) return;
    CVectorTransformer* t = GetDigitizingTransformer();
    const std::vector<CVectorPoint>& points = m_newObjectPoints.m_points;
    // A shape needs two points before it can be drawn, but the measure label below still appears
    // with fewer.
    if (t && points.size() >= 2) {
        QPolygonF w;
        for (const CVectorPoint& p : points) w << WindowPlain(t, p);
        painter->setBrush(Qt::NoBrush);
        if (state == 40) {
            painter->setPen(DottedPen());
        } else {
            const int reach = m_mapSettings ? m_mapSettings->NodeSize : 2;
            painter->setPen(SolidPen(kNodeColour));
            // The reach counts to each side of the point, so a reach of 2 gives a frame of 4 by 4
            // around each digitised point. The dotted state 40 has no such frames.
            for (const QPointF& p : w) painter->drawRect(QRectF(p.x() - reach, p.y() - reach, 2 * reach, 2 * reach));
            painter->setPen(SolidPen(kOutlineColour));
        }
        switch (m_newObjectKind) {
        case 2:
            // A polygon of two points would run along its segment and back, and under XOR the
            // second run could cancel the first, so it is drawn as a single line.
            if (w.size() == 2) painter->drawLine(w[0], w[1]);
            else painter->drawPolygon(w);
            break;
        case 3: painter->drawPolyline(w); break;
        // The second corner may lie to the left of or above the first, so the rectangle is
        // normalised. This kind, like the ellipse and the single line, uses just the first two
        // points.
        case 4: painter->drawRect(QRectF(w[0], w[1]).normalized()); break;
        case 5: painter->drawEllipse(QRectF(w[0], w[1]).normalized()); break;
        case 1:
        case 6: painter->drawLine(w[0], w[1]); break;
        default: break;
        }
    }
    if (m_mode == MODE_MEASURE) DrawMeasureLabel(painter);
}

// The target layer may be null; the label then uses a name of its own, and only a missing
// transformer stops the drawing.
void CPlainMap::DrawMeasureLabel(QPainter* painter)
{
    CVectorGeoLayer* target = GetDigitizingLayer();
    CVectorTransformer* t = GetTransformerForLayer(target);
    if (!t) return;
    const std::vector<CVectorPoint>& points = m_newObjectPoints.m_points;
    double length = 0;
    // The length is the sum of straight segments in map coordinates: (0,0), (3,4), (3,10) gives 5
    // + 6 = 11. With fewer than two points it stays 0.
    for (size_t i = 1; i < points.size(); ++i) length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    const QStringList names = CGRString(10196).split(u'|');
    // The resource holds alternatives separated by a bar. QStringList::value returns an empty
    // string for a missing one, so a short resource does not cause an access out of range.
    const QString name = !target ? names.value(0) : names.value(1) + u' ' + target->m_name;
    CVectorPoint at;
    t->ScreenToMapD(&m_currentPoint, &at);
    const QStringList formats = CGRString(10195).split(u'|');
    // A layout takes three arguments, scales by 1000 and turns the y axis round, so (0.21, -0.05)
    // shows as 210 and 50. A map takes five, with the layer name given twice.
    const QString text = IsLayout() ? FormatStrings(formats.value(1), {Number(at.x * 1000), Number(at.y * -1000), Number(length * 1000)})
                                    : FormatStrings(formats.value(0), {name, Number(at.x), Number(at.y), name, Number(length)});
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    QRect r = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, text);
    // The text is measured at the origin and then moved, starting 4 pixels to the right of and 28
    // below the pointer.
    r.moveTopLeft(QPoint(m_mouseX + 4, m_mouseY + 28));
    // Near the right or bottom edge the label goes to the left of or above the pointer.
    if (r.right() + 1 >= GetTargetWidth() - 2) r.translate(-(r.width() + 8), 0);
    // The shift is the height plus both gaps: a text 30 high moves up by 62, so it starts 34
    // pixels above the pointer and ends 4 above it. The shift to the left works the same way and
    // leaves the same gap of 4; in a corner both apply.
    if (r.bottom() + 1 >= GetTargetHeight() - 2) r.translate(0, -(r.height() + 32));
    const QRect back = r.adjusted(-4, -4, 4, 4);
    painter->save();
    // The label has to cover what lies beneath, so XOR is switched off for it. The save and
    // restore around it give XOR back to the snap marker, which is drawn afterwards.
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    QLinearGradient gradient(back.topLeft(), back.bottomLeft());
    gradient.setColorAt(0, QColor(250, 255, 165));
    gradient.setColorAt(1, QColor(255, 223, 138));
    painter->fillRect(back, gradient);
    painter->setPen(SolidPen(Qt::black));
    painter->setBrush(Qt::NoBrush);
    // Qt draws the outline of a QRect one pixel beyond its right and bottom edges, so the frame is
    // made smaller to stay within the filled background.
    painter->drawRect(back.adjusted(0, 0, -1, -1));
    painter->setFont(font);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
    painter->restore();
    // Kept with the margin around the text, so it spans the whole area of the label and not just
    // the text.
    m_measureLabelRect = back;
}
