/*
 * Keeps a 32-bit premultiplied image and draws vector map layers into it. A layer drawing fills a
 * parameter block with the clip box and the parsed expressions, then visits index entries by row,
 * by box index or by block. Entries already in memory can go straight to the virtual DrawObject;
 * the others are queued with the loader and drawn as the batch comes in. A derived renderer that
 * holds a painter on the image must drop it in OnTargetReleasing and make a new one in
 * OnTargetReady. Replaceable hook pointers connect expressions, thematic work, labels and styled
 * lines.
 */
#include "render/VectorRenderer.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"
#include "layers/LayerBoxIndex.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "render/RendererMap.h"

#include "layers/LayerExpression.h"
#include "render/linestyle/LineProgram.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Label and thematic expressions through the layer's own expression.
CLayerExpressionParseData* ParseLayerExpression(CVectorGeoLayer* layer, const QString& text)
{
    // Null means that the layer is drawn without labels or thematic classes; no error is passed on
    // to the caller.
    if (!layer || text.isEmpty()) return nullptr;
    // The expression object is set up on first need and stays with the layer, so later drawings
    // only parse their text.
    if (!layer->m_layerExpression && layer->InitExpression()) return nullptr;
    CLayerExpression* expression = layer->m_layerExpression.get();
    CLayerExpressionParseData* data = nullptr;
    if (!expression || expression->GetParseData(text, &data, nullptr) != 0) return nullptr;
    return data;
}

// DrawVectorLayer hands back through this hook what the parse hook gave it, so replacing one of
// the two means replacing the other as well, to keep allocation and release paired.
void FreeParseData(CLayerExpressionParseData* data)
{
    delete data;
}

}  // namespace

CLayerExpressionParseData* (*SVectorRendererHooks::sm_parseExpression)(CVectorGeoLayer*, const QString&) =
    &ParseLayerExpression;
// While this is null, DrawVectorLayer parses no thematic expression, not even for a thematic
// entry.
QString (*SVectorRendererHooks::sm_thematicExpression)(const CVectorMapLayer*) = nullptr;
void (*SVectorRendererHooks::sm_freeParseData)(CLayerExpressionParseData*) = &FreeParseData;
// For this pointer and the next two, null makes the QPainter renderer call its own member function
// for the step instead.
void (*SVectorRendererHooks::sm_preprocessThematic)(CVectorObject*, SVectorRendererParams*) = nullptr;
void (*SVectorRendererHooks::sm_postprocessThematic)(CVectorObject*, SVectorRendererParams*) = nullptr;
void (*SVectorRendererHooks::sm_labelObject)(CVectorObject*, SVectorRendererParams*) = nullptr;
void (*SVectorRendererHooks::sm_drawStyledLine)(CVectorRendererGDIPlus*, const C2DPointF*, int, bool, uint32_t, uint32_t,
                                                double, const CStyleCatalogElementLine*, SVectorRendererParams*) =
    &linestyle::DrawStyledLine;
int (*SVectorRendererHooks::sm_thematicClass)(CVectorMapLayer*, const CValue&, SThematicClass*) = nullptr;
CTextPrimitive* (*SVectorRendererHooks::sm_thematicClassSymbol)(CVectorMapLayer*, int) = nullptr;

// The own transformer and own entry serve point symbols, whose parts are drawn through a second
// view with their key colours exchanged.
CVectorRenderer::CVectorRenderer()
{
    m_ownPoints = new CGrowBuffer(4096, 4096);
    m_ownParts = new CGrowBuffer(1024, 1024);
    m_ownTransformer = std::make_unique<CVectorTransformer>(m_ownPoints, m_ownParts);
    m_ownEntry = std::make_unique<CVectorMapLayer>();
    // The four low bits are all set, so DrawObject takes the style from this entry whatever the
    // primitive type. DrawPointPrimitive stores the recoloured style of a symbol part there just
    // before drawing that part.
    m_ownEntry->m_objectTypesToRestyle = 15;
    // Inside a constructor a virtual call reaches only the base version, so no painter is made for
    // this 1 by 1 image here; the derived constructor calls OnTargetReady itself.
    SetTargetSize(1, 1, false);
}

CVectorRenderer::~CVectorRenderer()
{
    // The transformer works on the two buffers, so it goes before they are released.
    m_ownTransformer.reset();
    if (m_ownPoints) m_ownPoints->Release();
    if (m_ownParts) m_ownParts->Release();
}

// ---- Target --------------------------------------------------------------------------------

CGisError* CVectorRenderer::SetTargetSize(int width, int height, bool keepContents)
{
    if (width < 1 || height < 1)
        return CGisError::Error(3, u"CVectorRenderer::SetTargetSize, width < 1 || height < 1");
    // A call with the present size leaves the pixels as they are even when keepContents is false;
    // a caller that needs an empty image has to erase it.
    if (!m_target.isNull() && m_target.width() == width && m_target.height() == height) return nullptr;
    QImage next(width, height, QImage::Format_ARGB32_Premultiplied);
    // The new image exists before anything is given up, so a failed allocation leaves the old
    // target and its painter in use.
    if (next.isNull()) return CGisError::OutOfMemory();
    // Qt does not allow an image to be replaced or destroyed while a painter is active on it, so
    // the painter must end before the move below.
    OnTargetReleasing();
    if (keepContents && !m_target.isNull()) {
        next.fill(0);
        const int rows = std::min(height, m_target.height());
        // Four bytes per pixel, and only the overlap is copied: going from 800 x 600 to 1000 x 500
        // copies 500 rows of 3200 bytes and leaves the 200 new columns transparent.
        const int bytes = std::min(width, m_target.width()) * 4;
        for (int y = 0; y < rows; ++y) std::memcpy(next.scanLine(y), m_target.constScanLine(y), size_t(bytes));
    } else {
        next.fill(0);
    }
    m_target = std::move(next);
    OnTargetReady();
    return nullptr;
}

STargetFormat CVectorRenderer::DescribeTargetFormat() const
{
    STargetFormat f;
    f.m_width = m_target.width();
    f.m_height = m_target.height();
    f.m_bytesPerLine = int(m_target.bytesPerLine());
    return f;
}

void CVectorRenderer::DrawToDCAt(QPainter* painter, const RECT* r, int x, int y)
{
    if (!painter || m_target.isNull()) return;
    if (!r) {
        painter->drawImage(QPoint(x, y), m_target);
        return;
    }
    const QRect source(r->left, r->top, r->right - r->left, r->bottom - r->top);
    // The copy is not scaled: a rectangle starting at (10, 10) with a shift of (5, 0) lands at
    // (15, 10) in its own size.
    painter->drawImage(QPoint(r->left + x, r->top + y), m_target, source);
}

void CVectorRenderer::MoveTarget(int dx, int dy)
{
    const int w = m_target.width(), h = m_target.height();
    // A shift by the full width or height leaves no pixel worth keeping, so nothing is moved.
    // After a smaller shift the uncovered strip still holds its old pixels, and the caller has to
    // redraw it.
    if ((dx == 0 && dy == 0) || std::abs(dx) >= w || std::abs(dy) >= h) return;
    const int cols = w - std::abs(dx);
    const int dstX = std::max(dx, 0), srcX = std::max(-dx, 0);
    auto moveRow = [&](int dstY, int srcY) {
        uint8_t* dst = m_target.scanLine(dstY) + dstX * 4;
        const uint8_t* src = m_target.constScanLine(srcY) + srcX * 4;
        // With dy 0 the source and the destination overlap within one row, which memcpy does not
        // allow.
        std::memmove(dst, src, size_t(cols) * 4);
    };
    // Rows away from the shift first, so that no row is read after it was overwritten.
    if (dy > 0)
        for (int y = h - 1; y >= dy; --y) moveRow(y, y - dy);
    else
        for (int y = 0; y < h + dy; ++y) moveRow(y, y - dy);
}

void CVectorRenderer::EraseBackground(uint32_t argb, const RECT* r)
{
    if (m_target.isNull()) return;
    // The image stores premultiplied colours, so half-transparent red 0x80FF0000 is written as
    // 0x80800000.
    const uint32_t pixel = qPremultiply(argb);
    int left = 0, top = 0, right = m_target.width(), bottom = m_target.height();
    if (r) {
        if (r->bottom > m_target.height()) return;
        // Held to the target: a rectangle reaching past an edge never writes outside the pixels.
        left = std::max<int>(r->left, 0);
        top = std::max<int>(r->top, 0);
        right = std::min<int>(r->right, m_target.width());
        bottom = std::min<int>(r->bottom, m_target.height());
        if (left >= right || top >= bottom) return;
    }
    for (int y = top; y < bottom; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(m_target.scanLine(y));
        // The fill overwrites and does not blend: an argb of 0 makes the area fully transparent.
        std::fill(row + left, row + right, pixel);
    }
}

uint32_t CVectorRenderer::GetPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_target.width() || y >= m_target.height()) return 0;
    // Undoing the premultiplication is inexact at low alpha, so a colour can come back slightly
    // different from the one that was drawn.
    return qUnpremultiply(reinterpret_cast<const uint32_t*>(m_target.constScanLine(y))[x]);
}

// The sign and size of the stored value choose the unit. With a line width factor of 2, a stored 3
// gives 3 pixels and -3 gives 6. A stored 2^63 stands for half a map unit and gives 0.5 x zoom
// pixels. Values that are not finite give 1.
double CVectorRenderer::GetRealLineWidth(float stored, const SVectorRendererParams* params) const
{
    const double w = stored;
    double px;
    if (!std::isfinite(w)) return 1.0;
    if (w >= 1099511627776.0) {  // 2^40: a width in map units stored scaled by 2^64
        const double zoom = params && params->m_transformer ? params->m_transformer->GetZoom() : 1.0;
        px = w * 5.42101086242752217e-20 * zoom;
    } else if (w >= 0) {
        px = w;
    } else {
        px = -w * (params ? params->m_lineWidthFactor : 1.0);
    }
    if (!std::isfinite(px)) return 1.0;
    // The cap keeps extreme zooms from producing absurd pens: on an 800 x 600 target no width
    // exceeds 3200 pixels.
    const double cap = 4.0 * std::max(m_target.width(), m_target.height());
    return std::min(px, cap);
}

// ---- Layers --------------------------------------------------------------------------------

void CVectorRenderer::InitRendererParams(SVectorRendererParams* p, CRendererMap* map, CVectorMapLayer* entry,
                                         CVectorTransformer* transformer, const RECT* r)
{
    p->m_map = map;
    p->m_settings = map ? map->GetMapSettings() : nullptr;
    p->m_transformer = transformer;
    p->m_entry = entry;
    p->m_mapLayer = entry ? entry->GetObjectFilter() : nullptr;
    p->m_lineWidthFactor = map ? map->GetLineWidthCoeff() : 1.0;
    double m = p->m_settings ? double(p->m_settings->ObjectCheckReserve) : 3.0;
    // The margin around the drawn area grows with the line width factor but never shrinks below
    // the setting: a reserve of 3 gives 7.5 at factor 2.5 and stays 3 at factor 0.5. It keeps
    // objects just outside whose wide lines reach in.
    m = std::max(m, m * p->m_lineWidthFactor);
    if (!std::isfinite(m)) m = 10000;
    m = std::min(m, 10000.0);
    if (r) {
        p->m_clipLeft = float(r->left - m);
        // Screen y grows downward, so the bottom takes the larger number. The clip corners are
        // later passed as (left, bottom) and (right, top), which become minimum and maximum in map
        // coordinates.
        p->m_clipBottom = float(r->bottom + m);
        p->m_clipRight = float(r->right + m);
        p->m_clipTop = float(r->top - m);
        p->m_area = *r;
    } else {
        p->m_clipLeft = float(-m);
        p->m_clipBottom = float(m_target.height() + m);
        p->m_clipRight = float(m_target.width() + m);
        p->m_clipTop = float(-m);
        p->m_area = RECT{0, 0, m_target.width(), m_target.height()};
    }
}

bool CVectorRenderer::HasLoadFailureLogged(int64_t layerUid) const
{
    return std::find(m_failedLoads.begin(), m_failedLoads.end(), layerUid) != m_failedLoads.end();
}

namespace {

// True when the object is in memory with the parts asked for. If flags is 3 and only the map part
// is loaded, 3 & ~1 leaves 2 and the entry has to be loaded again.
bool LoadedWith(const CVectorObjIndex* e, int flags)
{
    const int loaded = ((e->m_flags & VOI_MAP_LOADED) ? 1 : 0) | ((e->m_flags & VOI_TAB_LOADED) ? 2 : 0);
    return e->m_object && (flags & ~loaded) == 0;
}

}  // namespace

CGisError* CVectorRenderer::DrawVectorLayer(CRendererMap* map, CVectorMapLayer* entry, CVectorTransformer* transformer,
                                            const RECT* r)
{
    if (!map || !entry || !transformer || !entry->m_vectorLayer) return nullptr;
    CVectorGeoLayer* layer = entry->m_vectorLayer;
    SVectorRendererParams params;
    params.m_substitutionEntry = entry;
    InitRendererParams(&params, map, entry, transformer, r);
    // Only a full drawing clears the mark; a partial one may set it but says nothing about the
    // rest of the view.
    if (!r) entry->m_attributesUsedInDrawing = false;

    CVectorPoint viewMin, viewMax;
    const C2DPointF lb{params.m_clipLeft, params.m_clipBottom}, rt{params.m_clipRight, params.m_clipTop};
    transformer->ScreenToMap(&lb, &viewMin);
    transformer->ScreenToMap(&rt, &viewMax);
    CMapSettings* settings = params.m_settings;

    const double dpi = settings ? settings->TargetDPI : 96.0;
    // The scale denominator: 96 dpi at a real scale of 0.37795 pixels per map unit gives 96 /
    // (0.37795 x 0.0254), about 10000.
    const double N = dpi / (map->GetRealScale() * 0.0254);
    const double minText = settings ? settings->MinimalTextHeight : 4.0;
    // A maximum scale of 0 means no upper limit. A negative labelling height is in map units, so
    // its pixel height is zoom times its absolute value and must reach the minimal text height.
    const bool labels = entry->m_labelingMode != 0 && N >= entry->m_labelingMinScale &&
                        (entry->m_labelingMaxScale == 0 || N <= entry->m_labelingMaxScale) &&
                        (entry->m_labelingHeight >= 0 || -(map->GetZoom() * entry->m_labelingHeight) >= minText);
    if (labels && SVectorRendererHooks::sm_parseExpression)
        params.m_labelParseData = SVectorRendererHooks::sm_parseExpression(layer, entry->m_labelingText);
    if (entry->m_kind == CMapLayer::KIND_THEMATIC && SVectorRendererHooks::sm_parseExpression &&
        SVectorRendererHooks::sm_thematicExpression)
        params.m_thematicParseData =
            SVectorRendererHooks::sm_parseExpression(layer, SVectorRendererHooks::sm_thematicExpression(entry));
    int needed = CVectorLoader::LOAD_MAP;
    if (params.m_labelParseData || params.m_thematicParseData) {
        needed |= CVectorLoader::LOAD_TAB;
        entry->m_attributesUsedInDrawing = true;
    }
    // A layer without an attribute file never loads rows.
    if (!layer->m_layerStorage || !layer->m_layerStorage->HasTab()) needed &= ~CVectorLoader::LOAD_TAB;
    // DrawEmbeddedFrame reloads an evicted object with these same flags.
    params.m_reloadFlags = needed;

    CGisMain* gis = map->GetGisMain();
    CVectorLoader* loader = gis ? gis->GetVectorLoaderObject() : nullptr;
    CVectorCache* cache = loader ? loader->GetCache() : nullptr;
    // Paired with FinalizeLayerLoad at the end, so the code between must not return early;
    // failures travel in error instead.
    if (loader) loader->PrepareForLayerLoad(layer);
    const uint32_t textMask = (entry->m_textFullRestyleFlags & 0xF) ? uint32_t(VOI_HAS_TEXT) : 0u;
    // Query layers have no index blocks of their own: they are always walked by their rows.
    const bool idOrder = (settings && settings->DrawObjectsInUidOrder) || layer->GetType() == CGeoLayer::TYPE_QUERY;
    const double minSize = settings ? settings->MinimalObjectSize : 1.0;
    CGisError* error = nullptr;
    int queued = 0;

    auto drawNow = [&](CVectorObjIndex* e) {
        if (cache) cache->ObjectUsed(e->m_object);
        DrawObject(e->m_object, &params);
    };
    auto queue = [&](CVectorObjIndex* e) -> bool {
        // Without a loader, entries that are not in memory are left out and the walk goes on.
        if (!loader) return true;
        if ((error = loader->AddObjectToLoad(e))) return false;
        ++queued;
        return true;
    };
    auto visit = [&](CVectorObjIndex* e) -> bool {
        if (e->m_mapPosition == 0 || (e->m_flags & VOI_MAP_DEAD_MASK)) return true;
        const bool loaded = LoadedWith(e, needed);
        // Texts that the entry re-styles skip the box test below, since the stored box does not
        // describe their new size. The test needs the loaded object, so one not yet in memory is
        // queued first and tested when it arrives.
        if (e->m_flags & textMask) {
            if (!idOrder && loaded) {
                if (cache) cache->ObjectUsed(e->m_object);
                if (TestIfWeNeedToDrawRestyledText(e->m_object, &params)) DrawObject(e->m_object, &params);
                return true;
            }
            if (idOrder && loaded && queued == 0) {
                if (TestIfWeNeedToDrawRestyledText(e->m_object, &params)) drawNow(e);
                return true;
            }
            return queue(e);
        }
        if (viewMin.x > e->m_xmax || viewMin.y > e->m_ymax || e->m_xmin > viewMax.x || e->m_ymin > viewMax.y)
            return true;
        const CVectorPoint a{e->m_xmin, e->m_ymin}, b{e->m_xmax, e->m_ymax};
        C2DPointF sa, sb;
        transformer->MapToScreen(&a, &sa);
        transformer->MapToScreen(&b, &sb);
        // An object is dropped only when both sides are too small: at a minimum of 1 pixel a box
        // of 0.4 x 0.6 is skipped, while one of 0.4 x 20 is drawn.
        if (minSize > std::fabs(double(sb.x - sa.x)) && minSize > std::fabs(double(sb.y - sa.y))) return true;
        // In id order an object already in memory is drawn at once only while nothing waits
        // before it, so the order holds.
        if (loaded && (!idOrder || queued == 0)) {
            drawNow(e);
            return true;
        }
        return queue(e);
    };

    if (idOrder) {
        std::unique_ptr<CVectorGeoLayer::CIterator> rows(layer->CreateIterator());
        if (!rows) error = CGisError::OutOfMemory();
        for (CVectorObjIndex* e = rows ? rows->First() : nullptr; e && !error; e = rows->Next())
            if (!visit(e)) break;
    } else if (CLayerBoxIndex* index = m_cullByBoxIndex ? CLayerBoxIndex::ForRepeatedUse(layer) : nullptr) {
        // The entries whose box meets the drawn area, the texts that get re-styled and the
        // entries without a usable box, in block order: what the full walk would not skip.
        // A layer's first drawing walks instead: one walk costs less than building the index.
        std::vector<CVectorObjIndex*> candidates;
        try {
            index->Query(viewMin.x, viewMin.y, viewMax.x, viewMax.y, textMask != 0, candidates, true);
        } catch (const std::bad_alloc&) {
            error = CGisError::OutOfMemory();
        }
        for (CVectorObjIndex* e : candidates)
            if (error || !visit(e)) break;
    } else {
        for (auto& block : layer->m_blocks) {
            for (uint32_t i = 0; i < block->m_capacity && !error; ++i)
                if (!visit(&block->m_entries[i])) break;
            if (error) break;
        }
    }

    if (!error && queued > 0) {
        // The batch hands its objects back one by one until null.
        while (CVectorObjIndex* e = loader->GetNextLoadedObject(needed)) {
            if (!e->m_object) continue;
            if (e->m_flags & textMask) {
                if (TestIfWeNeedToDrawRestyledText(e->m_object, &params)) DrawObject(e->m_object, &params);
            } else {
                DrawObject(e->m_object, &params);
            }
        }
        // A load that stopped early leaves a partial picture: say so once per layer.
        const bool complete = loader->m_nNextToLoad >= loader->m_nObjectsToLoad;
        // A later complete load removes the layer from the list, so a new failure is reported
        // again.
        auto it = std::find(m_failedLoads.begin(), m_failedLoads.end(), layer->m_uid);
        if (!complete && it == m_failedLoads.end()) {
            m_failedLoads.push_back(layer->m_uid);
            CGisError::Info(u"CVectorRenderer::DrawVectorLayer, layer \"%s\" was drawn only in part: its objects could not be loaded",
                            layer->m_name);
        } else if (complete && it != m_failedLoads.end()) {
            m_failedLoads.erase(it);
        }
    }
    if (loader) loader->FinalizeLayerLoad();
    if (SVectorRendererHooks::sm_freeParseData) {
        if (params.m_labelParseData) SVectorRendererHooks::sm_freeParseData(params.m_labelParseData);
        if (params.m_thematicParseData) SVectorRendererHooks::sm_freeParseData(params.m_thematicParseData);
    }
    return error;
}

// Decides whether at least one text of the object is tall enough and near enough to the clip box
// when drawn with the entry's style; the first that qualifies ends the search.
bool CVectorRenderer::TestIfWeNeedToDrawRestyledText(CVectorObject* object, SVectorRendererParams* params)
{
    if (!object || !params || !params->m_entry || !params->m_transformer) return false;
    const CVectorMapLayer* entry = params->m_entry;
    const double minText = params->m_settings ? params->m_settings->MinimalTextHeight : 4.0;
    const bool sizeBit = (entry->m_textFullRestyleFlags & 4) != 0;
    for (const CVectorPrimitive& p : object->m_primitives) {
        if (p.m_type != CVectorPrimitive::TYPE_TEXT || !p.m_textPart || p.m_textPart->m_lines.GetSize() < 1) continue;
        const CTextPrimitive* text = p.m_textPart.get();
        C2DPointF a, d;
        params->m_transformer->MapToScreen(&text->m_anchor, &a);
        double h;
        // The distance from anchor to direction point is the text's own height in pixels. A
        // negative entry size multiplies it (-1.5 turns 20 into 30); otherwise the entry size is a
        // height in map units.
        if (!sizeBit || entry->m_textSize < 0) {
            params->m_transformer->MapToScreen(&text->m_direction, &d);
            h = std::hypot(double(d.x - a.x), double(d.y - a.y));
            if (sizeBit) h = -h * entry->m_textSize;
        } else {
            h = params->m_transformer->GetZoom() * entry->m_textSize;
        }
        if (minText > std::fabs(h)) continue;
        double w = 0;
        for (int i = 0; i < text->m_lines.GetSize(); ++i) w = std::max(w, double(text->m_lines[i]->m_width));
        // A generous reach in all directions, so the text's rotation and alignment need not be
        // known. Two lines of height 10, spacing 1 and relative width 5 give (20 + 50) x 1.5 = 105
        // pixels around the anchor.
        const double f = (text->m_lines.GetSize() * h * entry->m_textLineSpacing + w * h) * 1.5;
        if (a.x + f >= params->m_clipLeft && a.y + f >= params->m_clipTop && a.x - f <= params->m_clipRight &&
            a.y - f <= params->m_clipBottom)
            return true;
    }
    return false;
}
