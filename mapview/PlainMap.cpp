/*
 * Draws a map or layout page and keeps its view, entries, editing state and saved form. Drawing
 * has two stages: InternalDraw renders the layers into the renderer's target image, then
 * DrawSelection copies that image into m_backBuffer and puts the overlay on top; OnPaint just
 * copies the back buffer to the window. A changed overlay thus needs no layer drawing. Resizing
 * and panning keep the old pixels where plug-ins permit and draw the uncovered strips. The view
 * members and the shared transformers are common state, so a drawing into another target swaps
 * them and puts them back.
 */
#include "mapview/PlainMap.h"

#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "foundation/xml/XmlText.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMapWindow.h"
#include "mapview/RasterMapLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/proj/VectorTransformer.h"
#include "model/primitives/LayoutFramePart.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "core/GisFrameXMLParams.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/Window.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/VectorRendererParams.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

// Optional hooks. They start as null and the callers test them first, so without them the map
// still draws, just with no overlay, no grid and no timeout handling.
void (*CPlainMap::SHooks::sm_processUITimeouts)(CPlainMap*) = nullptr;
void (*CPlainMap::SHooks::sm_drawOverlays)(CPlainMap*, QPainter*, const RECT*) = nullptr;
double (*CPlainMap::SHooks::sm_getGridStep)(CPlainMap*) = nullptr;

namespace {

constexpr unsigned kBusyText = 10114;

// A nested busy operation for the drawing; ends on every path.
class CDrawBusy {
public:
    // Without a main object there is no indicator and both calls are skipped. The destructor pairs
    // the EndOperation, so early returns in a drawing keep the begin and end calls balanced.
    explicit CDrawBusy(CGisMain* gis) : m_busy(gis ? gis->GetBusyIndicator() : nullptr)
    {
        if (m_busy) m_busy->BeginOperation(kBusyText);
    }
    ~CDrawBusy()
    {
        if (m_busy) m_busy->EndOperation();
    }
    CDrawBusy(const CDrawBusy&) = delete;
    CDrawBusy& operator=(const CDrawBusy&) = delete;

private:
    CBusyIndicator* m_busy;
};

// Counts nested drawings for the lifetime of a scope. OnTimer reads the counter and stays idle
// while it is above zero.
struct SDepth {
    int& depth;
    explicit SDepth(int& d) : depth(d) { ++depth; }
    ~SDepth() { --depth; }
};

CVectorRendererGDIPlus* Gdi(CVectorRenderer* r)
{
    return dynamic_cast<CVectorRendererGDIPlus*>(r);
}

bool IsVectorKind(const CMapLayer* e)
{
    return e->m_kind == CMapLayer::KIND_VECTOR || e->m_kind == CMapLayer::KIND_THEMATIC;
}

// N is the scale denominator. Both limits are inclusive and a maximum of 0 means no upper limit:
// with limits 1000 and 0 an entry shows at 1:1000 and at 1:500000, but not at 1:500.
bool InScaleRange(const CMapLayer* e, double N)
{
    if (e->m_minimalDisplayScale > N) return false;
    if (e->m_maximalDisplayScale != 0 && N > e->m_maximalDisplayScale) return false;
    return true;
}

// A null or non-vector layer counts as not temporary, while a vector layer without storage counts
// as temporary. ExportToXML relies on this to leave out entries that have nothing on disk to refer
// to.
bool IsTemporaryLayer(const CGeoLayer* layer)
{
    const auto* v = dynamic_cast<const CVectorGeoLayer*>(layer);
    return v && v->GetType() == CGeoLayer::TYPE_VECTOR && (!v->m_layerStorage || v->m_layerStorage->IsTemporary());
}

// Copies the bytes as they lie in memory; memcpy avoids alignment trouble, and GetLE reads them
// back the same way from any offset.
template <class T>
void PutLE(QByteArray& out, T v)
{
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, qsizetype(sizeof(T)));
}

template <class T>
T GetLE(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

}  // namespace

// ---- Nested types ----------------------------------------------------------------------------

void CPlainMap::CObjectPointState::Rebuild(const CVectorObject* object)
{
    // Clearing before the resize gives fresh elements, so no flag of the former object survives
    // into the new one.
    m_primitives.clear();
    if (!object) return;
    m_primitives.resize(object->m_primitives.size());
    for (size_t i = 0; i < m_primitives.size(); ++i)
        m_primitives[i].m_points.assign(object->m_primitives[i].m_points.size(), 0);
}

// Brings the flags into the shape of the object and tells whether anything had to be reset. A
// different number of primitives discards the flags altogether; a different number of points
// resets that one primitive and leaves the selection in the others.
bool CPlainMap::CObjectPointState::Match(const CVectorObject* object)
{
    const size_t n = object ? object->m_primitives.size() : 0;
    if (n != m_primitives.size()) {
        Rebuild(object);
        return true;
    }
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
        CPrimitivePointState& s = m_primitives[i];
        const size_t points = object->m_primitives[i].m_points.size();
        if (s.m_points.size() != points) {
            s.m_points.assign(points, 0);
            s.m_anchor = s.m_direction = 0;
            changed = true;
        }
    }
    return changed;
}

void CPlainMap::CObjectPointState::SetBits(int bits, int mask)
{
    // Bits inside the mask are cleared and then replaced by bits, the others stay. With bits 0 and
    // mask 1 a word of 3 becomes 2: deselected, its other flag kept. Bits set outside the mask are
    // still added.
    auto apply = [bits, mask](int& w) { w = bits | (~mask & w); };
    for (CPrimitivePointState& s : m_primitives) {
        for (int& w : s.m_points) apply(w);
        apply(s.m_anchor);
        apply(s.m_direction);
    }
}

// Point -1 stands for the anchor and -2 for the direction of a text primitive, the same numbers
// CountSelected and GetPoint use. Other indices out of range give null. The pointer lasts until
// Rebuild or Match resizes the vectors.
int* CPlainMap::CObjectPointState::GetFlags(int primitive, int point)
{
    if (primitive < 0 || primitive >= int(m_primitives.size())) return nullptr;
    CPrimitivePointState& s = m_primitives[size_t(primitive)];
    if (point == -1) return &s.m_anchor;
    if (point == -2) return &s.m_direction;
    if (point < 0 || point >= int(s.m_points.size())) return nullptr;
    return &s.m_points[size_t(point)];
}

void CPlainMap::CObjectPointState::SelectOnly(int primitive, int point)
{
    if (int* w = GetFlags(primitive, point)) *w = 1;
}

bool CPlainMap::CObjectPointState::AnySelected() const
{
    for (const CPrimitivePointState& s : m_primitives)
        for (int w : s.m_points)
            if (w & 1) return true;
    return false;
}

// The outputs name the last selected item found, with points before anchor before direction inside
// a primitive. They identify the selection when the result is 1 and are left untouched when it is
// 0, so callers should look at the count first.
int CPlainMap::CObjectPointState::CountSelected(int* primitive, int* point) const
{
    int count = 0;
    for (size_t i = 0; i < m_primitives.size(); ++i) {
        const CPrimitivePointState& s = m_primitives[i];
        for (size_t k = 0; k < s.m_points.size(); ++k)
            if (s.m_points[k] & 1) {
                ++count;
                if (primitive) *primitive = int(i);
                if (point) *point = int(k);
            }
        if (s.m_anchor & 1) {
            ++count;
            if (primitive) *primitive = int(i);
            if (point) *point = -1;
        }
        if (s.m_direction & 1) {
            ++count;
            if (primitive) *primitive = int(i);
            if (point) *point = -2;
        }
    }
    return count;
}

CVectorPoint* CPlainMap::CObjectPointState::GetPoint(CVectorObject* object, int primitive, int point) const
{
    // The object may have been edited since the flags were built, so its shape is compared before
    // an index is trusted to mean the same point. After a mismatch the caller gets null until
    // Match has been run.
    if (!object || object->m_primitives.size() != m_primitives.size()) return nullptr;
    if (primitive < 0 || primitive >= int(m_primitives.size())) return nullptr;
    CVectorPrimitive& p = object->m_primitives[size_t(primitive)];
    if (p.m_points.size() != m_primitives[size_t(primitive)].m_points.size()) return nullptr;
    if (point == -1 || point == -2) {
        if (!p.m_textPart) return nullptr;
        return point == -1 ? &p.m_textPart->m_anchor : &p.m_textPart->m_direction;
    }
    if (point < 0 || point >= int(p.m_points.size())) return nullptr;
    return &p.m_points[size_t(point)];
}

// The last element floats with the pointer and m_current is the index of the latest placed point,
// -1 at the start. The first call turns an empty list into [p, p] with current 0; the second
// inserts before the floating copy, giving [p, q, p] with current 1.
void CPlainMap::CNewObjectPoints::Add(const CVectorPoint& p, bool force)
{
    const int n = int(m_points.size());
    // Points put in by InsertBeforeFloating do not advance m_current. In that state the call just
    // moves it to the last placed point and does not store p.
    if (m_current >= 0 && m_current != n - 2) {
        m_current = n - 2;
        return;
    }
    // A repeated click on the same spot adds nothing unless forced, which avoids zero-length
    // segments.
    if (!force && m_current >= 0 && m_current < n && m_points[size_t(m_current)].x == p.x &&
        m_points[size_t(m_current)].y == p.y)
        return;
    m_points.insert(m_points.begin() + (m_current + 1), p);
    ++m_current;
    if (m_points.size() == 1) m_points.push_back(p);
}

void CPlainMap::CNewObjectPoints::InsertBeforeFloating(const CVectorPoint& p)
{
    if (m_points.empty()) m_points.push_back(p);
    else m_points.insert(m_points.end() - 1, p);
}

// Removes what lies between the current and the floating point, keeping both. With 5 points and
// current 1, last is 4 and the elements 2 and 3 go.
void CPlainMap::CNewObjectPoints::DropAfterCurrent()
{
    if (m_points.empty()) return;
    const int last = int(m_points.size()) - 1;
    if (m_current + 1 < last) m_points.erase(m_points.begin() + (m_current + 1), m_points.begin() + last);
}

// Returns true when no placed point is left and the list has been reset, so the caller can tell
// that the drawing is over.
bool CPlainMap::CNewObjectPoints::Undo()
{
    if (m_current < 0 || m_points.empty()) {
        Reset();
        return true;
    }
    const int last = int(m_points.size()) - 1;
    // The points after the current one (before the floating point) and the current one.
    m_points.erase(m_points.begin() + m_current, m_points.begin() + std::max(m_current + 1, last));
    --m_current;
    if (m_current < 0 || m_points.size() <= 1) {
        Reset();
        return true;
    }
    return false;
}

void CPlainMap::CNewObjectPoints::SetFloating(double x, double y, double z, int64_t value)
{
    if (m_points.empty()) return;
    CVectorPoint& f = m_points.back();
    f.x = x;
    f.y = y;
    f.z = z;
    f.value = value;
}

// ---- Construction ----------------------------------------------------------------------------

CPlainMap::CPlainMap(CGisMain* gis, CMapSettings* settings, const QString& name) : CGisFrame(gis, settings, name)
{
    m_clock.start();
    InstallInputHooks();
    Init(settings);
}

CPlainMap::CPlainMap() : CPlainMap(CGisMain::GetGisMain(), nullptr, QString()) {}

// Gives null when the settings or the map cannot be allocated. With a main object the settings
// come from its CreateMapSettings, otherwise a plain set is made.
CPlainMap* CPlainMap::CreateObject(CGisMain* gis)
{
    CMapSettings* settings = gis ? gis->CreateMapSettings() : new (std::nothrow) CMapSettings;
    if (!settings) return nullptr;
    return new (std::nothrow) CPlainMap(gis, settings, QString());
}

// Sets the state that does not depend on settings first, so a map made with null settings still
// has transformers, a 1 by 1 back buffer and its mode. A layout then gets its page set up as well.
void CPlainMap::Init(CMapSettings* settings)
{
    m_type = TYPE_MAP;
    m_mapSettings = settings;
    m_statusText1 = CGRString(10196u);
    m_statusText2 = CGRString(10195u);
    m_statusList1 = CGRString(10249u).split(u'|');
    m_statusList2 = CGRString(10250u).split(u'|');
    m_resizing = m_paintPending = false;
    m_dragPoint = C2DPoint{};
    // The four transformers share these two buffers. The map holds a reference of its own, which
    // the destructor releases after deleting the transformers.
    m_points = new CGrowBuffer(32768, 32768);
    m_parts = new CGrowBuffer(8192, 8192);
    m_baseTransformer = new CVectorTransformer(m_points, m_parts);
    m_reprojectTransformer = new CVectorTransformerAdvanced(m_points, m_parts);
    m_additionalTransformer = new CVectorTransformer(m_points, m_parts);
    m_additionalReprojectTransformer = new CVectorTransformerAdvanced(m_points, m_parts);
    m_backBuffer = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    m_backBuffer.fill(0);
    m_mode = MODE_MANAGE_OBJECTS;
    m_dragState = 0;
    m_keyState = 0;
    m_autoScrollSpeedX = m_autoScrollSpeedY = 0;
    m_autoScrollTick = 0;
    m_overlayDirty = false;
    m_nodeEditLayerUid = m_nodeEditObjectUid = -1;
    m_targetLayerUid = -1;
    m_newObjectKind = 2;
    m_creationAnchor1 = -1;
    m_creationAnchor2 = 0;
    m_pendingUndo = nullptr;
    // Brings an unsized renderer to the 1 by 1 size of the back buffer, because a zero-sized
    // target is not usable.
    if (m_renderer && m_renderer->GetTargetWidth() == 0) m_renderer->SetTargetSize(1, 1, false);
    if (!settings) return;
    ApplySettings(settings, false);
    if (!settings->Layout) return;
    // A layout page: paper units, its own temporary layer as the only entry and target.
    settings->ShowGrid = true;
    settings->DrawObjectsInUidOrder = true;
    settings->TargetScale = 0.001;
    // Layout units are metres of paper, so this zoom shows the page at real size: at 96 dpi 96 /
    // 0.0254 is about 3779.5 pixels per metre.
    m_viewScale = m_realScale = settings->TargetDPI / 0.0254;
    if (!m_gisMain) return;
    CVectorGeoLayer* layer = m_gisMain->CreateTemporaryGeoLayer(m_name, nullptr);
    if (!layer) return;
    layer->m_layoutLayer = true;
    if (CVectorMapLayer* entry = CVectorMapLayer::sCreate(layer)) AddLayer(entry, false);
    FullRedraw();
    m_targetLayerUid = layer->m_uid;
}

void CPlainMap::ApplySettings(CMapSettings* settings, bool redraw)
{
    ApplyBaseSettings(settings);
    m_mapSettings = settings;
    if (settings) {
        m_baseTransformer->SetMinimalDistance(settings->MinimalDistanceBetweenPoints);
        m_reprojectTransformer->SetMinimalDistance(settings->MinimalDistanceBetweenPoints);
    }
    if (redraw) FullRedraw();
}

// The window is detached first, so it no longer refers to a map that is being torn down. The
// entries belong to the map and are deleted here; the layers they show are not deleted by this
// code.
CPlainMap::~CPlainMap()
{
    if (QWidget* w = GetSafeHwnd()) {
        if (auto* window = dynamic_cast<CPlainMapWindow*>(w)) window->DetachMap();
    }
    delete m_pendingUndo;
    for (CMapLayer* e : m_layers) delete e;
    m_layers.clear();
    delete m_baseTransformer;
    delete m_reprojectTransformer;
    delete m_additionalTransformer;
    delete m_additionalReprojectTransformer;
    m_points->Release();
    m_parts->Release();
}

bool CPlainMap::IsLayout() const
{
    return m_mapSettings && m_mapSettings->Layout;
}

// On a layout the page layer, its entry and the map carry one name, so the three are set together,
// after the name has been made unique. A name equal to the layer's present one skips that step, as
// the layer itself already holds it.
void CPlainMap::SetName(const QString& name)
{
    CMapLayer* first = m_layers.empty() ? nullptr : m_layers.front();
    if (IsLayout() && first && first->m_layer && first->m_layer->m_layoutLayer) {
        if (name == first->m_layer->m_name) {
            CGisFrame::SetName(m_name);
            return;
        }
        const QString unique = m_gisMain ? m_gisMain->CreateUniqueLayerName(name) : name;
        first->m_layer->m_name = unique;
        first->m_name = unique;
        m_name = unique;
        CGisFrame::SetName(unique);
        return;
    }
    CGisFrame::SetName(name);
}

// ---- View -----------------------------------------------------------------------------------

int CPlainMap::GetTargetWidth() const
{
    return m_renderer ? m_renderer->GetTargetWidth() : 0;
}

int CPlainMap::GetTargetHeight() const
{
    return m_renderer ? m_renderer->GetTargetHeight() : 0;
}

// Fits a map rectangle into the window with a tenth of its size as margin on each side, hence the
// factor 1.2. A rectangle without width or height leaves the view as it is, since no zoom follows
// from it.
void CPlainMap::SetViewPositionTo(C2DPoint c1, C2DPoint c2)
{
    // A reversed rectangle is taken by its smaller x and its width.
    const double w = std::fabs(c2.x - c1.x), h = std::fabs(c2.y - c1.y);
    const double x1 = std::min(c1.x, c2.x);
    if (w == 0 || h == 0 || !std::isfinite(w) || !std::isfinite(h)) return;
    QWidget* window = GetSafeHwnd();
    const double cw = window ? window->width() : GetTargetWidth();
    const double ch = window ? window->height() : GetTargetHeight();
    const double zx = cw / (1.2 * w), zy = ch / (1.2 * h);
    if (zx == 0 || zy == 0) return;
    double X = x1 - 0.1 * w;
    double Y = std::max(c1.y, c2.y) + 0.1 * h;
    double zoom;
    // The smaller zoom fits both directions and the spare room is halved to centre the rectangle.
    // For 100 by 50 units in 600 by 600 pixels zx is 5 and zy is 10; at zoom 5 the height takes 60
    // of 120 visible units, so the top edge moves up by 30.
    if (zx <= zy) {
        zoom = zx;
        Y += (ch - 1.2 * h * zx) / (2 * zx);
    } else {
        zoom = zy;
        X -= (cw - 1.2 * w * zy) / (2 * zy);
    }
    SetViewPosition(X, Y, zoom);
}

// Hands out one of two shared transformers set to the present view, so use the result before
// asking for the next layer. Reprojection is chosen if both systems are known (type not 0) and
// differ; otherwise coordinates are taken as they are. Null means a system was refused, and
// callers skip the layer.
CVectorTransformer* CPlainMap::GetTransformerForLayer(CGeoLayer* layer)
{
    const CGeoProjection* mapCS = m_mapSettings ? &m_mapSettings->MapProjection : nullptr;
    if (layer && mapCS && layer->m_projection.m_type != 0 && mapCS->m_type != 0 && layer->m_projection != *mapCS) {
        if (m_reprojectTransformer->SetSourceCS(&layer->m_projection)) return nullptr;
        if (m_reprojectTransformer->SetDestanationCS(mapCS)) return nullptr;
        m_reprojectTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
        return m_reprojectTransformer;
    }
    m_baseTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
    return m_baseTransformer;
}

// Works on the second pair of transformers, so its result can be used while one from
// GetTransformerForLayer is still in use. Unlike there, a null layer gives null.
CVectorTransformer* CPlainMap::GetAdditionalTransformerForLayer(CGeoLayer* layer)
{
    if (!layer) return nullptr;
    const CGeoProjection* mapCS = m_mapSettings ? &m_mapSettings->MapProjection : nullptr;
    if (mapCS && layer->m_projection.m_type != 0 && mapCS->m_type != 0 && layer->m_projection != *mapCS) {
        if (m_additionalReprojectTransformer->SetSourceCS(&layer->m_projection)) return nullptr;
        if (m_additionalReprojectTransformer->SetDestanationCS(mapCS)) return nullptr;
        m_additionalReprojectTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
        return m_additionalReprojectTransformer;
    }
    m_additionalTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
    return m_additionalTransformer;
}

// Prepares a transformer to show objects where a drag would put them. The old displacement is
// dropped before the new one is set, so repeated calls do not add up; with plainOnly it is just
// dropped. Drag states 3, 4 and 5 are moving, sizing and rotating.
void CPlainMap::InitTransformerDisplacement(CVectorTransformer* t, bool plainOnly)
{
    if (!t) return;
    t->SetViewPosition(t->GetViewX(), t->GetViewY(), t->GetZoom());
    t->ResetDisplacement();
    if (plainOnly) return;
    switch (m_dragState) {
    case 3: t->SetSourceDisplacement(&m_pressPoint, &m_dragPoint); break;
    case 4: t->SetSourceSizing(&m_centerPoint, &m_pressPoint, &m_dragPoint); break;
    case 5: t->SetSourceRotation(&m_centerPoint, &m_pressPoint, &m_dragPoint); break;
    default: break;
    }
}

// Spherical Mercator stretches lengths by 1 / cos(latitude), so the zoom is corrected to pixels
// per metre on the ground at the middle of the view. At latitude 60 the cosine is 0.5 and the
// displayed scale is twice the zoom. Other projections return the zoom unchanged.
double CPlainMap::CalcDisplayedScale(double zoom, double viewY, int targetHeight) const
{
    if (!m_mapSettings || m_mapSettings->MapProjection.m_type != CGeoProjection::eSphericalMercator || zoom == 0)
        return zoom;
    const double yc = viewY - targetHeight / (2 * zoom);
    const double lat = M_PI / 2 - 2 * std::atan(std::exp(-yc / 6378137.0));
    const double c = std::cos(lat);
    return c > 0 ? zoom / c : zoom;
}

// Uses m_realScale, so that member must be current before the call. At 96 dpi and 0.37795 pixels
// per metre the result is 96 / (0.37795 * 0.0254), about 10000.
double CPlainMap::GetScaleDenominator() const
{
    const double dpi = m_settings ? m_settings->TargetDPI : 96.0;
    return dpi / (m_realScale * 0.0254);
}

double CPlainMap::GetLineWidthCoeff() const
{
    return GetTargetScale() * m_displayedScale;
}

// Setting 0 permits frame drawing at any time, 1 while this map is active or being resized, and
// other values not at all.
bool CPlainMap::CanDrawFramesNow() const
{
    const int mode = m_settings ? m_settings->FramesRedraw : 0;
    if (mode == 0) return true;
    if (mode == 1) return m_active != 0 || m_resizing;
    return false;
}

// ---- Target and back buffer -----------------------------------------------------------------

int CPlainMap::GetPartialRedrawAnswer()
{
    return m_gisMain ? m_gisMain->PluginAllowMapPartialRedraw(TYPE_MAP, this) : 0;
}

// Resizes the renderer's target and the back buffer together, as DrawSelection copies one onto the
// other pixel by pixel. With keepContent false the new back buffer stays blank and the caller has
// to draw; with true the missing parts are drawn before returning.
CGisError* CPlainMap::SetTargetSize(int width, int height, bool keepContent)
{
    if (width == 0 || height == 0) return CGisError::Error(3, u"CPlainMap::SetTargetSize, width == 0 || height == 0");
    if (!m_renderer) return CGisError::Error(2, u"CPlainMap::SetTargetSize, m_vectorRenderer == 0");
    const int oldW = m_renderer->GetTargetWidth(), oldH = m_renderer->GetTargetHeight();
    if (width == oldW && height == oldH && m_backBuffer.width() == width && m_backBuffer.height() == height)
        return nullptr;
    const int m = GetPartialRedrawAnswer();
    if (CGisError* e = m_renderer->SetTargetSize(width, height, keepContent && m < 2)) return e;
    QImage buffer(width, height, QImage::Format_ARGB32_Premultiplied);
    if (buffer.isNull()) return CGisError::OutOfMemory();
    buffer.fill(0);
    if (keepContent && m == 0 && !m_backBuffer.isNull()) {
        QPainter p(&buffer);
        // Source mode copies the old pixels, alpha included, instead of blending them. The painter
        // ends with this block, before the buffer is assigned to the member.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(0, 0), m_backBuffer, QRect(0, 0, std::min(oldW, width), std::min(oldH, height)));
    }
    m_backBuffer = buffer;
    if (!keepContent) return nullptr;
    CDrawBusy busy(m_gisMain);
    CGisError* last = nullptr;
    if (m < 2) {
        // The bottom strip spans the full new width and the right one stops at the old height, so
        // the corner is not drawn twice. Growing from 800 by 600 to 1000 by 700 gives rows 600 to
        // 700 over the full width, then columns 800 to 1000 of the rows above.
        if (height > oldH) {
            const RECT strip{0, oldH, width, height};
            last = InternalDraw(&strip, m == 0);
        }
        if (width > oldW) {
            const RECT strip{oldW, 0, width, std::min(oldH, height)};
            last = InternalDraw(&strip, m == 0);
        }
        // The strips were drawn without their overlay in this case, so it is rebuilt once for the
        // whole picture.
        if (m == 1) DrawSelection(nullptr);
    } else {
        last = InternalDraw(nullptr, true);
    }
    return last;
}

void CPlainMap::DrawToDC(QPainter* painter, const RECT* rect) const
{
    if (!painter) return;
    if (!rect) {
        painter->drawImage(QPoint(0, 0), m_backBuffer);
        return;
    }
    const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    painter->drawImage(r.topLeft(), m_backBuffer, r);
}

// Brings the finished back buffer to the screen at once; no layer is drawn. After a change of data
// InternalDraw or DrawSelection has to come first.
void CPlainMap::Redraw()
{
    if (QWidget* w = GetSafeHwnd()) w->repaint();
}

// Rebuilds the back buffer from the renderer's clean layer image, which wipes the former overlay,
// then adds the overlay hook's drawing and that of the plug-ins at stage 3. Null means the whole
// picture. The window is not repainted here; the caller does that with Redraw.
void CPlainMap::DrawSelection(const RECT* rect)
{
    if (!m_renderer || m_backBuffer.isNull()) return;
    QPainter p(&m_backBuffer);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const QImage& target = m_renderer->GetTargetImage();
    if (rect) {
        const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        p.drawImage(r.topLeft(), target, r);
    } else {
        p.drawImage(QPoint(0, 0), target);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (SHooks::sm_drawOverlays) SHooks::sm_drawOverlays(this, &p, rect);
    m_overlayDirty = false;
    RECT all{0, 0, m_backBuffer.width(), m_backBuffer.height()};
    // Plug-ins draw on a plain painter: copy mode, black pen and brush, no clip.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    p.setBackground(Qt::white);
    p.setBackgroundMode(Qt::TransparentMode);
    if (m_gisMain)
        for (int i = 0; i < m_gisMain->PluginCount(); ++i)
            if (CPluginInfo2* plugin = m_gisMain->PluginGet(i)) plugin->OnGisFrameDraw(rect ? *const_cast<RECT*>(rect) : all, TYPE_MAP, this, 3, &p);
    // The parent (the map's child frame) refreshes its thumbnail.
    if (QWidget* w = GetSafeHwnd())
        if (QWidget* parent = w->parentWidget()) plat::PostMessage(parent, WM_USER + 106, 0, 0);
}

// ---- Entries and modes ----------------------------------------------------------------------

void CPlainMap::AddLayer(CMapLayer* entry, bool redraw)
{
    if (!entry) return;
    m_layers.push_back(entry);
    if (m_gisMain) m_gisMain->OnMapLayersContentChanged(this, nullptr);
    if (redraw) FullRedraw();
}

CMapLayer* CPlainMap::GetLayer(int index) const
{
    return index >= 0 && index < int(m_layers.size()) ? m_layers[size_t(index)] : nullptr;
}

bool CPlainMap::SetMode(int mode)
{
    EndContinuation(false);
    // A plug-in still waiting for points gets an empty result, so it is not left waiting. The
    // request is cleared before the call, so a plug-in that changes the mode from its callback
    // does not get a second answer.
    if (m_mode == MODE_PLUGIN_POINTS && m_pluginPointRequest) {
        CPluginInfo2* waiting = GetLivePluginPointRequest();
        m_pluginPointRequest = nullptr;
        if (waiting) waiting->OnPluginObtainPointsResult(this, nullptr, 0);
    }
    const int previous = m_mode;
    m_mode = mode;
    switch (mode) {
    case MODE_MANAGE_POINTS:
        m_nodeEditLayerUid = m_nodeEditObjectUid = -1;
        m_objectPointState.m_primitives.clear();
        break;
    case MODE_CREATE_OBJECT:
        m_newObjectPoints.Reset();
        m_creationAnchor1 = -1;
        m_creationAnchor2 = 0;
        // Creating needs a target layer. Without one the former mode stays in force, though the
        // points collected so far have been dropped already.
        if (m_targetLayerUid == -1) m_mode = previous;
        break;
    case MODE_MEASURE:
        m_newObjectPoints.Reset();
        m_newObjectKind = 3;
        break;
    case MODE_SELECT_BY_POLYGON:
        m_newObjectPoints.Reset();
        m_newObjectKind = 2;
        break;
    default: break;
    }
    m_dragState = 0;
    DrawSelection(nullptr);
    Redraw();
    if (QWidget* w = GetSafeHwnd()) w->setCursor(GetCurrentCursor());
    return true;
}

// ---- Drawing --------------------------------------------------------------------------------

void CPlainMap::PluginDrawStage(const RECT& rect, int stage, void* target)
{
    if (!m_gisMain) return;
    RECT r = rect;
    for (int i = 0; i < m_gisMain->PluginCount(); ++i)
        if (CPluginInfo2* plugin = m_gisMain->PluginGet(i)) plugin->OnGisFrameDraw(r, TYPE_MAP, this, stage, target);
}

// Draws the layers into the renderer's target, for a null rect as a whole, otherwise inside the
// rect. The back buffer changes just when refreshOverlay is set, and the window not at all. A
// layer that cannot be transformed is skipped and does not make the call fail.
CGisError* CPlainMap::InternalDraw(const RECT* rect, bool refreshOverlay)
{
    if (!m_renderer) return CGisError::Error(2, u"CPlainMap::InternalDraw, m_vectorRenderer == 0");
    if (!m_mapSettings) return CGisError::Error(2, u"CPlainMap::InternalDraw, m_settings == 0");
    SDepth depth(m_drawDepth);
    QElapsedTimer clock;
    clock.start();
    // Dependency lists and the pending flag concern the whole picture, so a strip must leave them
    // alone. For the same reason the dependent frames are updated at the end of a full drawing and
    // MoveAndRedrawMap does it itself after its strips.
    if (!rect) {
        ClearDependencyLists();
        if (CanDrawFramesNow()) m_redrawPending = false;
    }
    CMapSettings* s = m_mapSettings;
    // Both scales are refreshed before N is computed, because GetScaleDenominator reads
    // m_realScale; with the old value the scale limits would be tested against the previous zoom.
    m_realScale = m_viewScale;
    m_displayedScale = CalcDisplayedScale(m_viewScale, m_viewY, GetTargetHeight());
    const double N = GetScaleDenominator();
    m_renderer->SetQuality(s->VectorRenderingQuality);
    m_renderer->EraseBackground(s->Layout ? s->LayoutBackgroundColor : s->BackgroundColor, rect);
    {
        CDrawBusy busy(m_gisMain);
        const RECT clip = rect ? *rect : RECT{0, 0, GetTargetWidth(), GetTargetHeight()};
        // The clip region is in map coordinates and is placed through this transformer, so the
        // view must be set, and a displacement left from a drag removed, before SetClipRect.
        m_baseTransformer->SetViewPosition(m_viewX, m_viewY, m_viewScale);
        m_baseTransformer->ResetDisplacement();
        CVectorObject* region = m_clipRegion.m_primitives.empty() ? nullptr : &m_clipRegion;
        if (m_renderer->SetClipRect(rect, true, region, m_baseTransformer)) {
            PluginDrawStage(clip, 4, m_renderer);
            CVectorRendererGDIPlus* gdi = Gdi(m_renderer);
            if (s->Layout && gdi) gdi->DrawLayout(m_baseTransformer, s);
            // The loop runs over a copy of the list, so it stays valid if the list changes during
            // a long drawing. The copy holds pointers, so the entries themselves must stay alive.
            for (CMapLayer* entry : std::vector<CMapLayer*>(m_layers)) {
                entry->m_visibleInLastDraw = entry->m_show;
                if (entry->m_kind == CMapLayer::KIND_GROUP || !entry->m_show) continue;
                if (!InScaleRange(entry, N)) {
                    entry->m_visibleInLastDraw = false;
                    continue;
                }
                if (entry->m_kind == CMapLayer::KIND_RASTER) {
                    DrawRasterEntry(entry, m_renderer);
                    continue;
                }
                if (!IsVectorKind(entry)) continue;
                CVectorTransformer* t = GetTransformerForLayer(entry->m_layer);
                if (!t) continue;
                m_renderer->DrawVectorLayer(this, static_cast<CVectorMapLayer*>(entry), t, rect);
            }
            if (!m_targetLayers.empty()) DrawTargetSet(clip);
            if (s->Layout && gdi) gdi->DrawLayoutPageBorders(m_baseTransformer, s);
            if (s->ShowGrid && SHooks::sm_getGridStep && gdi)
                gdi->DrawGrid(s, m_viewX, m_viewY, m_viewScale, SHooks::sm_getGridStep(this), rect);
            PluginDrawStage(clip, 1, m_renderer);
        }
        if (refreshOverlay) DrawSelection(rect);
    }
    // In microseconds, measured with the overlay included.
    m_lastDrawTime = double(clock.nsecsElapsed()) / 1000.0;
    if (!rect) UpdateDependentFrames();
    return nullptr;
}

void CPlainMap::DrawRasterEntry(CMapLayer* entry, CVectorRenderer* renderer)
{
    auto* raster = dynamic_cast<CRasterMapLayer*>(entry);
    if (!raster || !raster->m_rasterLayer) return;
    CVectorTransformer* t = GetTransformerForLayer(entry->m_layer);
    if (!t) return;
    // A raster that cannot be drawn leaves its place empty; the error is logged by the reader.
    raster->DrawToBitmap(this, t, renderer);
}

// Draws the objects of the target set over the layers and tidies the set on the way. Layers shown
// by this map are stamped with a fresh pass number, so a target layer without that stamp is closed
// or hidden and is dropped.
void CPlainMap::DrawTargetSet(const RECT& clip)
{
    const int64_t pass = m_gisMain ? m_gisMain->GetNextPassStamp() : int64_t(TickMs()) + 1;
    for (CMapLayer* e : m_layers)
        if (IsVectorKind(e) && e->m_show && e->m_layer) e->m_layer->m_lastOpId = pass;
    const int reserve = m_settings ? m_settings->ObjectCheckReserve : 0;
    const double minSize = m_mapSettings ? m_mapSettings->SelectionMinimalObjectSize : 0;
    CVectorMapLayer plain;
    for (size_t i = 0; i < m_targetLayers.size();) {
        CTargetLayer& target = m_targetLayers[i];
        CGeoLayer* layer = m_gisMain ? m_gisMain->GetLayerByUID(target.m_layerUid) : nullptr;
        auto* vector = dynamic_cast<CVectorGeoLayer*>(layer);
        if (!vector || layer->GetType() != CGeoLayer::TYPE_VECTOR || layer->m_lastOpId != pass) {
            m_targetLayers.erase(m_targetLayers.begin() + ptrdiff_t(i));
            // After an erase the next element moves to index i, so the index is not advanced.
            continue;
        }
        CVectorTransformer* t = GetTransformerForLayer(layer);
        // Drops entries that no longer stand for a drawable object: null, with neither a stored
        // position nor a loaded object, carrying one of the masked flags, or with a uid at or
        // above the limit held in the target.
        std::erase_if(target.m_entries, [&](CVectorObjIndex* entry) {
            return !entry || !(entry->m_mapPosition != 0 || entry->m_object) || (entry->m_flags & 0x20000840u) ||
                   entry->m_uid >= target.m_uidLimit;
        });
        if (target.m_entries.empty()) {
            m_targetLayers.erase(m_targetLayers.begin() + ptrdiff_t(i));
            continue;
        }
        if (t) {
            // The area is widened by the reserve in pixels, so objects just outside the clip whose
            // outline reaches into it are still drawn. Screen y runs against map y, hence the min
            // and max over the two corners.
            const RECT work{clip.left - reserve, clip.top - reserve, clip.right + reserve, clip.bottom + reserve};
            const C2DPointF a{float(work.left), float(work.top)}, b{float(work.right), float(work.bottom)};
            CVectorPoint p1, p2;
            t->ScreenToMap(&a, &p1);
            t->ScreenToMap(&b, &p2);
            const double xmin = std::min(p1.x, p2.x), xmax = std::max(p1.x, p2.x);
            const double ymin = std::min(p1.y, p2.y), ymax = std::max(p1.y, p2.y);
            SVectorRendererParams params;
            m_renderer->InitRendererParams(&params, this, &plain, t, &work);
            const double zoom = t->GetZoom();
            for (CVectorObjIndex* entry : target.m_entries) {
                if (entry->m_xmax < xmin || entry->m_xmin > xmax || entry->m_ymax < ymin || entry->m_ymin > ymax) continue;
                // An object is skipped when it is below the minimum in both directions, so a long
                // thin one is still drawn. With zoom 0.5 and minimum 2, a box of 3 by 2 units
                // measures 1.5 by 1 pixels and is left out.
                if ((entry->m_xmax - entry->m_xmin) * zoom < minSize && (entry->m_ymax - entry->m_ymin) * zoom < minSize)
                    continue;
                // Objects are loaded when first needed. A load error ends the drawing of this
                // layer, and its entries stay in the set for the next pass.
                if (!entry->m_object && vector->LoadObject(entry, CVectorObject::PART_MAP)) break;
                if (entry->m_object) m_renderer->DrawTargetObject(entry->m_object, &params);
            }
        }
        ++i;
    }
}

// The paper size is taken over before drawing, because it decides the page that is drawn. Redraw
// then shows the result.
void CPlainMap::FullRedraw()
{
    if (IsLayout() && m_mapSettings->UsePrinterPaperSize) ApplyPrinterPaperSize();
    InternalDraw(nullptr, true);
    Redraw();
}

// Shifts the picture by pixels, positive values moving it right and down, and updates the back
// buffer but not the window. The anchor points of a running drag move along, so they stay over the
// same map places.
CGisError* CPlainMap::MoveAndRedrawMap(int dx, int dy)
{
    if (dx == 0 && dy == 0) return nullptr;
    m_pressPoint.x += dx;
    m_pressPoint.y += dy;
    if (m_dragState == 2 || m_dragState == 10) m_dragPoint = m_pressPoint;
    if (m_dragState == 4 || m_dragState == 5) {
        m_centerPoint.x += dx;
        m_centerPoint.y += dy;
    }
    const int m = GetPartialRedrawAnswer();
    const int width = GetTargetWidth(), height = GetTargetHeight();
    // A shift by a full width or height leaves no old pixels to reuse, so such a move takes the
    // full drawing below.
    if (std::abs(dx) < width && std::abs(dy) < height && m < 2 && m_renderer) {
        m_renderer->MoveTarget(dx, dy);
        if (m == 0) {
            // Source and destination overlap, so the shift is painted from a copy.
            const QImage copy = m_backBuffer.copy();
            QPainter p(&m_backBuffer);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QPoint(dx, dy), copy);
        }
        // Moving the picture right shows what lies further left, so x falls; y grows upward, so
        // moving down raises it. The view must be changed before the strips are drawn, as
        // InternalDraw works from it.
        m_viewX -= dx / m_viewScale;
        m_viewY += dy / m_viewScale;
        CDrawBusy busy(m_gisMain);
        CGisError* last = nullptr;
        int rowTop = 0, rowBottom = height;
        // The row strip spans the full width, and the column strip leaves out those rows. In 800
        // by 600 with dx = -20 and dy = 10, rows 0 to 10 are drawn first, then columns 780 to 800
        // of rows 10 to 600.
        if (dy != 0) {
            const RECT strip = dy < 0 ? RECT{0, height + dy, width, height} : RECT{0, 0, width, dy};
            last = InternalDraw(&strip, m == 0);
            if (dy < 0) rowBottom = height + dy;
            else rowTop = dy;
        }
        if (dx != 0) {
            const RECT strip = dx < 0 ? RECT{width + dx, rowTop, width, rowBottom} : RECT{0, rowTop, dx, rowBottom};
            last = InternalDraw(&strip, m == 0);
        }
        if (m == 1) DrawSelection(nullptr);
        UpdateDependentFrames();
        return last;
    }
    m_viewX -= dx / m_viewScale;
    m_viewY += dy / m_viewScale;
    return InternalDraw(nullptr, true);
}

// Draws the map into a foreign target at another position, leaving the back buffer, target set and
// overlay out. An empty rect means the whole target. The view members are replaced during the
// drawing because the helpers read them, and are restored at the end, so an early return between
// must not skip that.
void CPlainMap::DrawIntoTarget(const RECT& rect, CVectorRenderer* target, double x, double y, double zoom,
                               double realScale)
{
    if (!target || !m_mapSettings) return;
    const double sx = m_viewX, sy = m_viewY, sz = m_viewScale, sr = m_realScale, sd = m_displayedScale;
    // The transformer holds plain systems: copy them as they are.
    const CGeoProjection src = *m_reprojectTransformer->GetSourceCS();
    const CGeoProjection dst = *m_reprojectTransformer->GetDestinationCS();
    const bool whole = rect.right <= rect.left || rect.bottom <= rect.top;
    const RECT clip = whole ? RECT{0, 0, target->GetTargetWidth(), target->GetTargetHeight()} : rect;
    m_viewX = x;
    m_viewY = y;
    m_viewScale = zoom;
    // Given apart from the zoom, since InScaleRange compares the entry limits with the denominator
    // made from this value. A target of another resolution can thus show the same entries as the
    // map.
    m_realScale = realScale;
    PluginDrawStage(clip, 5, target);
    m_displayedScale = CalcDisplayedScale(zoom, y, target->GetTargetHeight());
    const double N = GetScaleDenominator();
    m_baseTransformer->SetViewPosition(x, y, zoom);
    m_baseTransformer->ResetDisplacement();
    CVectorObject* region = m_clipRegion.m_primitives.empty() ? nullptr : &m_clipRegion;
    const RECT* r = whole ? nullptr : &rect;
    if (target->SetClipRect(r, false, region, m_baseTransformer)) {
        if (m_mapSettings->Layout)
            if (CVectorRendererGDIPlus* gdi = Gdi(target)) gdi->DrawLayout(m_baseTransformer, m_mapSettings);
        for (CMapLayer* entry : std::vector<CMapLayer*>(m_layers)) {
            if (entry->m_kind == CMapLayer::KIND_GROUP || !entry->m_show || !InScaleRange(entry, N)) continue;
            if (entry->m_kind == CMapLayer::KIND_RASTER) {
                DrawRasterEntry(entry, target);
                continue;
            }
            if (!IsVectorKind(entry)) continue;
            CVectorTransformer* t = GetTransformerForLayer(entry->m_layer);
            if (!t) continue;
            target->DrawVectorLayer(this, static_cast<CVectorMapLayer*>(entry), t, r);
        }
    }
    PluginDrawStage(clip, 2, target);
    m_viewX = sx;
    m_viewY = sy;
    m_viewScale = sz;
    m_realScale = sr;
    m_displayedScale = sd;
    m_baseTransformer->SetViewPosition(sx, sy, sz);
    m_reprojectTransformer->SetViewPosition(sx, sy, sz);
    auto restorable = [](const CGeoProjection& cs) {
        return cs.m_type == 0 || cs.m_type == CGeoProjection::eSphericalMercator || cs.m_ellipsoid == 'K' ||
               cs.m_ellipsoid == 'W';
    };
    // The layers drawn above may have loaded other systems into the shared transformer, so the
    // former ones go back in. Those outside the accepted kinds are reported as an error instead of
    // being passed on.
    if (restorable(src)) m_reprojectTransformer->SetSourceCS(&src);
    else CGisError::Error(1002, u"CVectorTransformerAdvanced::SetSourceCS, type: %i, ellipsoid: %i", src.m_type, src.m_ellipsoid);
    if (restorable(dst)) m_reprojectTransformer->SetDestanationCS(&dst);
    else
        CGisError::Error(1002, u"CVectorTransformerAdvanced::SetDestanationCS, type: %i, ellipsoid: %i", dst.m_type,
                         dst.m_ellipsoid);
}

// ---- Data changes ---------------------------------------------------------------------------

void CPlainMap::InternalUpdateData()
{
    bool selection = false;
    for (CMapLayer* e : m_layers) {
        if (!IsVectorKind(e) || !e->m_show || !e->m_layer) continue;
        const int type = e->m_layer->GetType();
        if (type != CGeoLayer::TYPE_VECTOR && type != CGeoLayer::TYPE_QUERY) continue;
        auto* layer = static_cast<CVectorGeoLayer*>(e->m_layer);
        if (layer->m_changeSource == this) continue;
        const uint32_t mark = layer->m_changeMark;
        if ((mark & CVectorGeoLayer::CHANGE_MAP) ||
            ((mark & CVectorGeoLayer::CHANGE_TAB) && static_cast<CVectorMapLayer*>(e)->m_attributesUsedInDrawing)) {
            // A full redraw rebuilds the overlay too, so the remaining layers need no look.
            FullRedraw();
            return;
        }
        if (mark & CVectorGeoLayer::CHANGE_SELECTION) selection = true;
    }
    if (selection) {
        DrawSelection(nullptr);
        Redraw();
    }
}

// Removes the entries of closing layers, found by stamping those layers with a fresh pass number.
// The order matters: entries leave the list first, then the map is redrawn and the main object
// told, and only then are they deleted, so the list does not hold a dead pointer meanwhile.
void CPlainMap::OnLayersClosing(CGeoLayersArray* layers)
{
    if (!layers) return;
    const int64_t pass = m_gisMain ? m_gisMain->GetNextPassStamp() : int64_t(TickMs()) + 1;
    layers->SetLastOpId(pass);
    std::vector<CMapLayer*> removed;
    // Running from the back keeps the indices still to be visited valid after an erase.
    for (size_t i = m_layers.size(); i-- > 0;) {
        CMapLayer* e = m_layers[i];
        if (e->m_layer && e->m_layer->m_lastOpId == pass) {
            removed.push_back(e);
            m_layers.erase(m_layers.begin() + ptrdiff_t(i));
        }
    }
    if (removed.empty()) return;
    FullRedraw();
    if (m_gisMain) m_gisMain->OnMapLayersContentChanged(this, nullptr);
    for (CMapLayer* e : removed) delete e;
    if (IsLayout() && m_layers.empty()) CloseLayoutWindowLater();
}

// Closing from within the layer notification could destroy this map while its methods are still
// running, so the close waits for the event loop. The guarded pointer turns null if the parent is
// gone by then.
void CPlainMap::CloseLayoutWindowLater()
{
    QWidget* w = GetSafeHwnd();
    QWidget* parent = w ? w->parentWidget() : nullptr;
    if (!parent) return;
    QPointer<QWidget> guard(parent);
    QTimer::singleShot(0, parent, [guard] {
        if (guard) guard->close();
    });
}

// The target set holds raw pointers to layer entries, which do not have to outlive a revert. One
// affected layer is enough to clear the whole set and redraw. The return is needed, since the loop
// runs over the vector just cleared.
void CPlainMap::OnLayersReverting(CGeoLayersArray* layers)
{
    if (!layers) return;
    const int64_t pass = m_gisMain ? m_gisMain->GetNextPassStamp() : int64_t(TickMs()) + 1;
    layers->SetLastOpId(pass);
    for (const CTargetLayer& t : m_targetLayers) {
        CGeoLayer* layer = m_gisMain ? m_gisMain->GetLayerByUID(t.m_layerUid) : nullptr;
        if (!layer) {
            // A layer the main object does not find by its uid is looked up in the list passed in.
            for (CGeoLayer* l : *layers)
                if (l && l->m_uid == t.m_layerUid) layer = l;
        }
        if (layer && layer->m_lastOpId == pass) {
            m_targetLayers.clear();
            FullRedraw();
            return;
        }
    }
}

// Adds to the list without clearing it, and a layer shown by several entries goes in once.
void CPlainMap::GetGeoLayers(CGeoLayersArray* layers)
{
    if (!layers) return;
    for (CMapLayer* e : m_layers)
        if (e->m_layer && !layers->contains(e->m_layer)) layers->Add(e->m_layer);
}

// ---- Window events --------------------------------------------------------------------------

bool CPlainMap::CreateFrameWindow(QWidget* parent)
{
    auto* window = new (std::nothrow) CPlainMapWindow(this, parent);
    if (!window) return false;
    AttachFrameWidget(window);
    window->StartTimer();
    SetName(m_name);
    return true;
}

// While m_resizing is set, OnPaint merely notes the request, as the buffer is being replaced, and
// frames set to draw on demand are permitted. The flag is cleared before Redraw, or the paint
// would be put off again. Sizes are raised to 1 because SetTargetSize refuses 0.
void CPlainMap::OnSize(int cx, int cy)
{
    m_resizing = true;
    m_paintPending = false;
    SetTargetSize(std::max(cx, 1), std::max(cy, 1), true);
    m_resizing = false;
    if (m_paintPending) Redraw();
}

void CPlainMap::OnPaint(QPainter* painter, const RECT& rect)
{
    if (m_resizing) {
        m_paintPending = true;
        return;
    }
    DrawToDC(painter, &rect);
}

// Runs the hook's timeouts, a pending overlay refresh and one step of auto scrolling. The busy
// flag keeps a tick that arrives during this work from entering again.
void CPlainMap::OnTimer()
{
    // A drawing of this map may pump events; the next tick catches up.
    if (m_drawDepth > 0 || m_timerBusy) return;
    m_timerBusy = true;
    if (SHooks::sm_processUITimeouts) SHooks::sm_processUITimeouts(this);
    if (m_overlayDirty) {
        DrawSelection(nullptr);
        Redraw();
    }
    AutoScrollStep();
    m_timerBusy = false;
}

// ---- Frame XML ------------------------------------------------------------------------------

QByteArray CPlainMap::EncodeClipRegion(const CVectorObject& region)
{
    QByteArray body;
    for (const CVectorPrimitive& p : region.m_primitives) {
        PutLE<int32_t>(body, int32_t(p.m_partSizes.size()));
        PutLE<int32_t>(body, int32_t(p.m_points.size()));
        for (int32_t n : p.m_partSizes) PutLE<int32_t>(body, n);
        for (const CVectorPoint& pt : p.m_points) {
            PutLE<double>(body, pt.x);
            PutLE<double>(body, pt.y);
        }
    }
    QByteArray out;
    PutLE<int32_t>(out, int32_t(8 + body.size()));
    PutLE<int32_t>(out, int32_t(region.m_primitives.size()));
    out.append(body);
    return out;
}

// The region is emptied first and filled just when the whole block has been read, so bad data
// leaves no region instead of half of one.
bool CPlainMap::DecodeClipRegion(const char* data, qsizetype length, CVectorObject& region)
{
    region.m_primitives.clear();
    if (!data || length < 8) return false;
    // The length stored in the block counts its own header, so it must equal the bytes received.
    if (GetLE<int32_t>(data) != length) return false;
    const int32_t count = GetLE<int32_t>(data + 4);
    if (count < 0) return false;
    std::vector<CVectorPrimitive> primitives;
    qsizetype pos = 8;
    for (int32_t r = 0; r < count; ++r) {
        if (length - pos < 8) return false;
        const int32_t n = GetLE<int32_t>(data + pos), m = GetLE<int32_t>(data + pos + 4);
        pos += 8;
        if (n < 0 || m < 0) return false;
        // Dividing the bytes left, instead of multiplying the counts, cannot overflow and limits
        // the allocation to what the data can fill. With 68 bytes left n may be at most 17; for n
        // = 1 the 64 remaining bytes hold at most 4 points.
        if (qsizetype(n) > (length - pos) / 4) return false;
        const qsizetype partBytes = qsizetype(n) * 4;
        if (qsizetype(m) > (length - pos - partBytes) / 16) return false;
        CVectorPrimitive p;
        // The type is not stored in the block; a clip region is read back as polygons.
        p.m_type = CVectorPrimitive::TYPE_POLYGON;
        p.m_partSizes.resize(size_t(n));
        int64_t sum = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t size = GetLE<int32_t>(data + pos + 4 * k);
            if (size < 0) return false;
            p.m_partSizes[size_t(k)] = size;
            sum += size;
        }
        // The part sizes must cover the points exactly, as they split the point list into rings.
        // The sum is 64 bits wide, so many large sizes cannot wrap round to a match.
        if (sum != m) return false;
        pos += partBytes;
        p.m_points.resize(size_t(m));
        for (int32_t k = 0; k < m; ++k) {
            p.m_points[size_t(k)].x = GetLE<double>(data + pos);
            p.m_points[size_t(k)].y = GetLE<double>(data + pos + 8);
            pos += 16;
        }
        primitives.push_back(std::move(p));
    }
    region.m_primitives = std::move(primitives);
    return true;
}

// A layout lives in its page layer, so a temporary page is saved before the XML can refer to it.
// Null means that the page is unsaved, either because the params do not permit saving or because
// SaveVectorLayers did not succeed.
_tagXMLNode* CPlainMap::ExportToXML(SGisFrameXMLParams* params)
{
    if (IsLayout() && !m_layers.empty() && IsTemporaryLayer(m_layers.front()->m_layer)) {
        if (params && !params->m_flag) return nullptr;
        if (m_gisMain) {
            CGeoLayersArray one;
            one.Add(m_layers.front()->m_layer);
            if (!m_gisMain->SaveVectorLayers(&one)) return nullptr;
        }
    }
    _tagXMLNode* node = CGisFrame::ExportToXML(params);
    _tagXMLNode* position = node->AppendChild(u"Position"_s);
    position->AppendChildDouble(u"X", m_viewX);
    position->AppendChildDouble(u"Y", m_viewY);
    position->AppendChildDouble(u"Scale", m_viewScale);
    if (m_mapSettings) m_mapSettings->ExportAsXML(node->AppendChild(u"Settings"_s));
    const QByteArray block = EncodeClipRegion(m_clipRegion);
    node->AppendChild(u"ClipRegion"_s, Base64Encode(block.constData(), int(block.size())));
    _tagXMLNode* layers = node->AppendChild(u"Layers"_s);
    for (CMapLayer* e : m_layers) {
        // Temporary vector layers and rasters without a path have no storage to be opened from
        // again, so their entries are not written.
        if (e->m_kind == CMapLayer::KIND_VECTOR && IsTemporaryLayer(e->m_layer)) continue;
        if (e->m_kind == CMapLayer::KIND_RASTER && (!e->m_layer || e->m_layer->GetStoragePath().isEmpty())) continue;
        _tagXMLNode* child = layers->AppendChild(u"Layer"_s);
        // ImportFromXML finds the target layer by this mark and takes the uid of the reopened
        // layer, so the old uid is not written.
        if (e->m_layer) child->AppendAttrBool(u"target", e->m_layer->m_uid == m_targetLayerUid);
        e->ExportAsXML(child, params);
    }
    return node;
}

// Reads the parts in the order view, settings, clip region, layers. Parts that are absent keep the
// present values, except for the clip region, which is emptied. Entries that cannot be created are
// skipped, so an ordinary map still opens with the rest.
bool CPlainMap::ImportFromXML(_tagXMLNode* element, SGisFrameXMLParams* params)
{
    if (!CGisFrame::ImportFromXML(element, params)) return false;
    if (_tagXMLNode* position = element->GetChild(u"Position")) {
        m_viewX = position->GetChildValueDouble(u"X");
        m_viewY = position->GetChildValueDouble(u"Y");
        const double scale = position->GetChildValueDouble(u"Scale");
        // A missing, zero, negative or non-finite zoom would leave the map undrawable.
        m_viewScale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
        m_realScale = m_viewScale;
    }
    if (_tagXMLNode* settings = element->GetChild(u"Settings")) {
        auto* s = new (std::nothrow) CMapSettings;
        if (s) {
            // Starts from a copy of the present settings, which has to be taken before
            // ApplySettings puts the new object in their place.
            if (m_mapSettings) *s = *m_mapSettings;
            s->ImportFromXML(settings);
            ApplySettings(s, false);
        }
    }
    m_clipRegion.m_primitives.clear();
    if (const QString* text = element->GetChildValue(u"ClipRegion")) {
        QByteArray block;
        // The result is not tested: DecodeClipRegion rejects a block of the wrong length and
        // leaves the region empty, which means no clipping.
        Base64Decode(*text, block);
        DecodeClipRegion(block.constData(), block.size(), m_clipRegion);
    }
    const int openBefore = m_gisMain ? m_gisMain->GetLayersCount() : 0;
    if (_tagXMLNode* layers = element->GetChild(u"Layers")) {
        for (int i = 0; i < layers->GetChildCount(); ++i) {
            _tagXMLNode* child = layers->GetChild(i);
            if (!child || child->m_type != XNODE_ELEMENT || child->m_name != u"Layer") continue;
            CMapLayer* entry = CMapLayer::CreateFromXML(child, params);
            if (!entry) continue;
            m_layers.push_back(entry);
            if (child->GetAttrValueBool(u"target") && entry->m_layer) m_targetLayerUid = entry->m_layer->m_uid;
        }
    }
    if (!IsLayout()) return true;
    const int openAfter = m_gisMain ? m_gisMain->GetLayersCount() : 0;
    // A layout is useless without its page, so the first entry must be a vector one and reading
    // must have changed the number of open layers. Otherwise the import fails, leaving the entries
    // read so far in the list.
    if (m_layers.empty() || m_layers.front()->m_kind != CMapLayer::KIND_VECTOR || openAfter == openBefore) return false;
    m_layers.front()->m_layer->m_layoutLayer = true;
    m_targetLayerUid = m_layers.front()->m_layer->m_uid;
    return true;
}

// Frames of a layout read with a workspace follow the maps that had to take new GUIDs.
void CPlainMap::AdjustFrameRefGuids(SGisFrameXMLParams* params)
{
    if (!IsLayout() || !params || params->m_guidRemap.isEmpty() || m_layers.empty()) return;
    auto* layer = dynamic_cast<CVectorGeoLayer*>(m_layers.front()->m_layer);
    if (!layer) return;
    // Objects of the page are loaded as needed, and those that cannot be loaded are passed over. A
    // frame whose GUID is not in the remap keeps its reference.
    layer->ForEachEntry([&](CVectorObjIndex* e) {
        if (!e->HasGeometry()) return;
        if (!e->m_object && layer->LoadObject(e, CVectorObject::PART_MAP)) return;
        CVectorObject* object = e->m_object;
        if (!object) return;
        bool changed = false;
        for (CVectorPrimitive& p : object->m_primitives) {
            CFramePrimitive* frame = p.m_type == CVectorPrimitive::TYPE_POLYGON ? p.GetFramePrimitive() : nullptr;
            if (!frame) continue;
            // The frame data is unpacked into a copy, so the new GUID takes effect only once To
            // writes it back.
            SLayoutFramePart part = SLayoutFramePart::From(frame);
            const auto it = params->m_guidRemap.constFind(plat::GuidToString(part.m_guid));
            if (it == params->m_guidRemap.constEnd()) continue;
            part.m_guid = *it;
            part.To(frame);
            changed = true;
        }
        // Marked just when a GUID was replaced, so pages without affected frames do not become
        // modified by being opened.
        if (changed) object->MarkMapAsModified(this);
    });
    if (CVectorLoader* loader = m_gisMain ? m_gisMain->GetVectorLoaderObject() : nullptr) loader->FinalizeLayerLoad();
}
