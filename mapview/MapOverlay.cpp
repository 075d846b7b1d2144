// The overlay pass over the back buffer: the selected objects of the shown entries (counted,
// the first editable one remembered, the node-editing object chosen), the selection box with
// its handles and the rubber rectangle. Marks are XOR'ed so they show on any background.
#include "core/GisMain.h"
#include "core/settings/GisFrameSettings.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kGoneMask = 0x20000840u;
const QColor kSelectColour(0, 128, 128);
const QColor kDottedColour(191, 191, 191);

struct SInstall {
    SInstall() { CPlainMap::SHooks::sm_drawOverlays = &CPlainMap::DrawOverlays; }
} g_install;

QPointF Window(CVectorTransformer* t, const CVectorPoint& p)
{
    C2DPoint w;
    t->MapToScreenWithDispD(&p, &w);
    return QPointF(std::floor(w.x + 0.5), std::floor(w.y + 0.5));
}

void XorMode(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
}

QPen DottedPen()
{
    QPen pen(kDottedColour, 1, Qt::DotLine);
    pen.setCosmetic(true);
    return pen;
}

}  // namespace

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

void CPlainMap::DrawSelectedObject(QPainter* painter, CVectorObject* object, CVectorTransformer* t)
{
    const bool dragLook = m_dragState >= 3 && m_dragState <= 5;
    const QBrush hatch(kSelectColour, Qt::DiagCrossPattern);
    for (const CVectorPrimitive& p : object->m_primitives) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        if (p.m_type == CVectorPrimitive::TYPE_POINT) {
            for (int n = 0; n + 1 < p.GetPointCount(); n += 2) {
                const QPointF a = Window(t, p.m_points[size_t(n)]), b = Window(t, p.m_points[size_t(n) + 1]);
                const QPointF d = b - a, q(-d.y(), d.x());
                path.addPolygon(QPolygonF({a + d + q, a + d - q, a - d - q, a - d + q}));
                path.closeSubpath();
            }
        } else {
            int m = 0;
            for (int k = 0; k < p.GetPartCount(); m += p.m_partSizes[size_t(k)], ++k) {
                const int size = p.m_partSizes[size_t(k)];
                if (size < 2) continue;
                QPolygonF part;
                for (int v = 0; v < size; ++v) part << Window(t, p.m_points[size_t(m + v)]);
                if (p.m_type == CVectorPrimitive::TYPE_POLYGON) {
                    path.addPolygon(part);
                    path.closeSubpath();
                } else {
                    path.addPolygon(part);
                }
            }
        }
        if (path.isEmpty()) continue;
        painter->setBrushOrigin(path.elementAt(0).x, path.elementAt(0).y);
        if (dragLook) {
            painter->setPen(QPen(QColor(128, 128, 128), 1));
            painter->setBrush(p.m_type == CVectorPrimitive::TYPE_POLYLINE ? Qt::NoBrush : hatch);
        } else if (p.m_type == CVectorPrimitive::TYPE_POLYLINE) {
            painter->setPen(QPen(hatch, 4));
            painter->setBrush(Qt::NoBrush);
        } else {
            painter->setPen(Qt::NoPen);
            painter->setBrush(hatch);
        }
        painter->drawPath(path);
    }
}

void CPlainMap::DrawOverlays(CPlainMap* map, QPainter* painter, const RECT* rect)
{
    if (!map || !painter) return;
    CPlainMap& m = *map;
    painter->save();
    XorMode(painter);
    if (rect) painter->setClipRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    m.m_selectionBoxValid = false;
    m.m_selectedCount = m.m_selectedEditableCount = 0;
    m.m_firstSelectedLayerUid = m.m_firstSelectedObjectUid = -1;
    const int reserve = m.m_settings ? m.m_settings->ObjectCheckReserve : 3;
    const RECT whole{0, 0, m.GetTargetWidth(), m.GetTargetHeight()};
    const RECT area = rect ? *rect : whole;
    const double wl = area.left - reserve, wt = area.top - reserve, wr = area.right + reserve, wb = area.bottom + reserve;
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
        layer->UpdateSelectedObjectsList();
        CVectorTransformer* t = m.GetTransformerForLayer(layer);
        if (layer->m_selection.empty() || !t) continue;
        m.InitTransformerDisplacement(t, entry->m_readOnly);
        // The work box in map coordinates, through the inverse of the displacement.
        CVectorPoint mn, mx;
        const C2DPoint corners[4] = {{wl, wt}, {wr, wt}, {wr, wb}, {wl, wb}};
        for (int i = 0; i < 4; ++i) {
            CVectorPoint p;
            t->ScreenToMapD(&corners[i], &p);
            if (i == 0) mn = mx = p;
            mn.x = std::min(mn.x, p.x), mn.y = std::min(mn.y, p.y);
            mx.x = std::max(mx.x, p.x), mx.y = std::max(mx.y, p.y);
        }
        bool any = false;
        double bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        for (CVectorObjIndex* e : std::vector<CVectorObjIndex*>(layer->m_selection)) {
            if (!e || e->m_mapPosition == 0 || (e->m_flags & kGoneMask)) continue;
            ++m.m_selectedCount;
            if (!entry->m_readOnly) {
                if (++m.m_selectedEditableCount == 1) {
                    m.m_firstSelectedLayerUid = layer->m_uid;
                    m.m_firstSelectedObjectUid = e->m_uid;
                    nodeCandidate = e;
                    nodeCandidateLayer = layer;
                }
            }
            if (!(e->m_xmin <= e->m_xmax && e->m_ymin <= e->m_ymax)) continue;
            if (!any) bx0 = e->m_xmin, by0 = e->m_ymin, bx1 = e->m_xmax, by1 = e->m_ymax, any = true;
            bx0 = std::min(bx0, e->m_xmin), by0 = std::min(by0, e->m_ymin);
            bx1 = std::max(bx1, e->m_xmax), by1 = std::max(by1, e->m_ymax);
            if (mn.x > e->m_xmax || mn.y > e->m_ymax || e->m_xmin > mx.x || e->m_ymin > mx.y) continue;
            const QPointF a = Window(t, CVectorPoint{e->m_xmin, e->m_ymin}), b = Window(t, CVectorPoint{e->m_xmax, e->m_ymax});
            if (minSize > std::fabs(b.x() - a.x()) && minSize > std::fabs(b.y() - a.y())) continue;
            if (!e->m_object || !(e->m_flags & VOI_MAP_LOADED)) {
                if (layer->LoadObject(e, CVectorObject::PART_MAP) || !e->m_object) continue;
            } else if (cache) {
                cache->ObjectUsed(e->m_object);
            }
            m.DrawSelectedObject(painter, e->m_object, t);
        }
        t->ResetDisplacement();
        if (!any) continue;
        // The entry's box in window pixels, without displacement.
        C2DPoint p0, p1;
        const CVectorPoint c0{bx0, by0}, c1{bx1, by1};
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
        if ((nodeCandidate->m_object && (nodeCandidate->m_flags & VOI_MAP_LOADED)) ||
            !nodeCandidateLayer->LoadObject(nodeCandidate, CVectorObject::PART_MAP))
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
                    painter->setCompositionMode(QPainter::RasterOp_NotDestination);
                    painter->fillRect(q, Qt::black);
                    painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                } else {
                    painter->setPen(QPen(Qt::black, 1));
                    painter->setBrush(Qt::white);
                    painter->drawEllipse(q.adjusted(-1, -1, 1, 1));
                }
            }
    }
    if (m.m_dragState == 1) {
        painter->setPen(DottedPen());
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(QPointF(m.m_pressPoint.x, m.m_pressPoint.y), QPointF(m.m_currentPoint.x, m.m_currentPoint.y)));
    }
    painter->restore();
}
