// The line-style interpreter: a program moves a position along the screen points of one line
// part, builds figures relative to it, strokes and fills them and repeats sections.
#include "render/linestyle/LineProgram.h"
#include "render/linestyle/RoundStroke.h"

#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/objects/VectorObject.h"
#include "platform/gfx/FontMap.h"
#include "render/VectorRendererGDIPlus.h"
#include "render/VectorRendererParams.h"
#include "render/styles/StyleCatalogElement.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace linestyle {

namespace {

// Casings whose line or width stays within this many pixels fill as strokes of the casing width
// (the same pixels within anti-aliasing); wider ones fill their offset outline.
constexpr double c_thinCasing = 2.0;
// While set, ThinCasing answers false and FillBuffer builds the full outline even for narrow
// casings.
bool g_casingOutlines = false;
// While set, FillRoundStroke turns down every pen, so its callers fall back to the painter.
bool g_painterStrokes = false;

// Repeat passes that neither advance nor take a control point end the program.
constexpr int c_maxIdlePasses = 1000;
// A bound on the instructions of one call, for stored programs with tiny repeat intervals.
constexpr long c_maxSteps = 1L << 22;

// A place on the line and the unit direction of travel there. The direction is zero where the
// segment has no length.
struct SCtrlPoint {
    double x, y, dx, dy;
};

// The point type values of GDI+ paths. A curve takes three points in a row of type 3.
enum EPointType : uint8_t { PT_START = 0, PT_LINE = 1, PT_BEZIER = 3 };

// GDI+ line caps.
enum : uint32_t {
    CAP_FLAT = 0,
    CAP_SQUARE = 1,
    CAP_ROUND = 2,
    CAP_TRIANGLE = 3,
    CAP_NO_ANCHOR = 0x10,
    CAP_SQUARE_ANCHOR = 0x11,
    CAP_ROUND_ANCHOR = 0x12,
    CAP_DIAMOND_ANCHOR = 0x13,
    CAP_ARROW_ANCHOR = 0x14,
};

// Values outside the two ranges are ignored by the cap commands, which keep the cap set before.
bool KnownCap(uint32_t c)
{
    return c <= CAP_TRIANGLE || (c >= CAP_NO_ANCHOR && c <= CAP_ARROW_ANCHOR);
}

// The top byte of the colour is alpha. A fully transparent colour skips the drawing altogether.
bool Visible(uint32_t argb)
{
    return (argb >> 24) != 0;
}

// Runs one program along one line part. Run decodes the words, the walker (position, unit
// direction, rest of the segment) moves along m_points, and figure commands turn relative
// coordinates into screen points through Rel. Points gather in m_figure until Flush strokes them
// or a fill command uses them up. Once the line runs out m_end is set and drawing commands do
// nothing until Repeat, or PositionToCP with a point left, clears it.
class CInterpreter {
public:
    // Needs at least two points, because the walker starts on the segment from point 0 to point 1.
    // For a closed ring pts must hold n + 1 points, the last being the closing one.
    CInterpreter(CVectorRendererGDIPlus* r, const C2DPointF* pts, int n, bool closed, uint32_t c1, uint32_t c2,
                 double width, const uint32_t* words, size_t count, SVectorRendererParams* params)
        : m_renderer(r), m_painter(r->GetPainter()), m_closed(closed), m_c1(c1), m_c2(c2), m_w(width),
          m_words(words), m_count(count), m_params(params)
    {
        m_points.reserve(size_t(n) + 1);
        for (int i = 0; i < n; ++i) m_points.push_back({double(pts[i].x), double(pts[i].y)});
        // Keeps the closing point, which m_points leaves out; there the ring closes by going from
        // the last index back to 0.
        m_source.assign(pts, pts + n + (closed ? 1 : 0));
        m_penColour = c2;
        m_fillColour = c2;
        m_penWidth = width;
        ResetWalker();
    }

    void Run();

private:
    CVectorRendererGDIPlus* m_renderer;
    QPainter* m_painter;
    // The walker's points. FindCtrlPoints may take points off either end, while m_source stays as
    // given.
    std::vector<C2DPoint> m_points;
    std::vector<C2DPointF> m_source;  // the points as given (a closed ring with its closing point)
    bool m_closed;
    uint32_t m_c1, m_c2;
    double m_w;
    // Borrowed from the caller, who must keep the words alive until Run returns.
    const uint32_t* m_words;
    size_t m_count;
    SVectorRendererParams* m_params;

    // Pen.
    uint32_t m_penColour;
    // In pixels, already scaled, unlike the dash lengths, which count in pen widths.
    double m_penWidth;
    uint32_t m_join = 2, m_startCap = CAP_ROUND, m_endCap = CAP_ROUND, m_dashCap = CAP_ROUND;
    // Pairs of fractions across the pen width, from 0 at the left edge to 1 at the right. An empty
    // list means one solid band.
    std::vector<double> m_compound, m_dashes;
    double m_dashOffset = 0;
    uint32_t m_fillColour;

    // Walker.
    double m_x = 0, m_y = 0, m_dx = 0, m_dy = 0, m_remaining = 0;
    int m_k = 1;
    // Set when the walker has passed the end of the line or the control points are used up.
    bool m_end = false;

    // Figure points are absolute screen pixels and m_types runs parallel to them, so both must be
    // filled and cleared together.
    std::vector<QPointF> m_figure;
    // Scratch space behind SourcePoints, kept to save an allocation on each use.
    std::vector<QPointF> m_line;
    std::vector<uint8_t> m_types;
    QPainterPath m_buffer;
    // The buffer's half width; its outline is built when first needed.
    float m_bufferHalf = 0;
    // Starts as true because the empty buffer has nothing to build. CreateBuffer clears it.
    bool m_bufferBuilt = true;
    size_t m_repeatPoint = 0;
    bool m_haveRepeat = false;
    // The repeat interval in pixels. Zero turns off the jumps of FastForward.
    double m_interval = 0;
    std::vector<SCtrlPoint> m_ctrl;
    // The control point last visited, or -1 before the first.
    int m_ctrlIndex = -1;

    void BuildBuffer()
    {
        // The outline is costly, so it is built once per CreateBuffer and only when a command
        // really needs it.
        if (m_bufferBuilt) return;
        m_bufferBuilt = true;
        m_buffer = QPainterPath();
        // With the winding rule, parts of the outline that overlap in the same direction stay
        // filled instead of cancelling out.
        m_buffer.setFillRule(Qt::WindingFill);
        m_renderer->AddThickLineOutline(m_source.data(), int(m_points.size()), m_bufferHalf, m_closed, m_buffer, m_params);
    }
    // An unbuilt buffer whose casing or line is at most c_thinCasing wide on the target.
    bool ThinCasing() const
    {
        // Written as a negated comparison so that a NaN half width is refused along with zero and
        // negative ones.
        if (m_bufferBuilt || g_casingOutlines || !(m_bufferHalf > 0) || !std::isfinite(m_bufferHalf)) return false;
        // A half width of 0.8 makes a casing of 1.6 pixels, which passes at once.
        if (2.0 * double(m_bufferHalf) <= c_thinCasing) return true;
        double x0 = m_source[0].x, x1 = x0, y0 = m_source[0].y, y1 = y0;
        for (const C2DPointF& p : m_source) {
            x0 = std::min(x0, double(p.x));
            x1 = std::max(x1, double(p.x));
            y0 = std::min(y0, double(p.y));
            y1 = std::max(y1, double(p.y));
        }
        // A wide casing passes too if the line's box is thin: a box of 300 by 1.5 pixels has a
        // smaller side of 1.5.
        return std::min(x1 - x0, y1 - y0) <= c_thinCasing;
    }
    // The outline's area: the source line stroked at the casing width with round ends and joins.
    void FillThinCasing()
    {
        if (m_source.size() < 2) return;
        QPen pen(QColor::fromRgba(m_fillColour));
        // The half width is capped, so the pen is at most 2e7 pixels wide.
        pen.setWidthF(2.0 * double(std::min(m_bufferHalf, 1e7f)));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        std::vector<QPointF>& points = SourcePoints();
        // False means nothing was drawn yet, so the painter then strokes the same points.
        if (FillRoundStroke(pen, points.data(), points.size())) return;
        m_painter->strokePath(PolylinePath(points.data(), points.size()), pen);
    }
    // The result is the shared m_line, so it holds only until the next call.
    std::vector<QPointF>& SourcePoints()
    {
        m_line.clear();
        for (const C2DPointF& p : m_source) m_line.push_back(QPointF(p.x, p.y));
        return m_line;
    }
    // Needs at least one point, as the path starts at p[0].
    static QPainterPath PolylinePath(const QPointF* p, size_t n)
    {
        QPainterPath path;
        path.moveTo(p[0]);
        for (size_t i = 1; i < n; ++i) path.lineTo(p[i]);
        return path;
    }

    int N() const { return int(m_points.size()); }
    double Scale(uint32_t word) const { return (word & c_pixelMark) ? 1.0 : m_w; }
    float F(size_t i) const
    {
        float f;
        std::memcpy(&f, &m_words[i], 4);
        return f;
    }
    // Turns figure coordinates into screen points: x runs along the travel, y to its right, since
    // screen y points down. Travelling along (1, 0), the point (2, 1) at scale 3 lies 6 pixels
    // ahead and 3 below the position. With a zero direction every point falls on the position
    // itself.
    QPointF Rel(double x, double y, double k) const
    {
        x *= k;
        y *= k;
        return QPointF(m_x + x * m_dx - y * m_dy, m_y + x * m_dy + y * m_dx);
    }
    // The values 1 and 2 stand for the two colours of the call. Anything else is taken as ARGB.
    uint32_t Colour(uint32_t v) const { return v == 1 ? m_c1 : v == 2 ? m_c2 : v; }

    // Sets direction and rest of the segment but leaves the position to the caller. A segment
    // without length gets rest 0, so the next positive Advance passes straight over it.
    void SetSegment(int from, int to)
    {
        const double ex = m_points[size_t(to)].x - m_points[size_t(from)].x;
        const double ey = m_points[size_t(to)].y - m_points[size_t(from)].y;
        const double len = std::hypot(ex, ey);
        m_remaining = len;
        if (len > 0) {
            m_dx = ex / len;
            m_dy = ey / len;
        } else {
            m_dx = m_dy = 0;
        }
    }
    // Goes back to the first segment but leaves m_end as it is.
    void ResetWalker()
    {
        m_x = m_points[0].x;
        m_y = m_points[0].y;
        m_k = 1;
        SetSegment(0, 1);
    }
    void ReachEnd()
    {
        // Must come before m_end is set, because Flush drops a figure undrawn once the end is
        // reached.
        Flush();
        m_end = true;
        const C2DPoint& last = m_closed ? m_points[0] : m_points.back();
        m_x = last.x;
        m_y = last.y;
    }
    // Moves to the next segment; false at the end of the line.
    bool NextSegment()
    {
        // m_k is the vertex the segment ends at, and 0 stands for the closing segment. From the
        // start, four points give m_k 1, 2, 3 on an open line and then false; a closed one takes 0
        // as a fourth step first.
        if ((!m_closed && m_k == N() - 1) || m_k == 0) return false;
        const int from = m_k;
        m_x = m_points[size_t(from)].x;
        m_y = m_points[size_t(from)].y;
        m_k = from + 1 >= N() ? 0 : from + 1;
        SetSegment(from, m_k);
        return true;
    }
    // Advances by s; collects every vertex passed when piece is set.
    void Advance(double s, std::vector<QPointF>* piece = nullptr)
    {
        // Negative and NaN distances count as no move, so the walker does not run backwards.
        if (!(s >= 0)) s = 0;
        // With segments of 10 and 10 pixels, an advance of 14 ends 4 into the second. An advance
        // of exactly 10 stays on the first with nothing left, and so keeps the first one's
        // direction.
        while (s > m_remaining) {
            s -= m_remaining;
            if (!NextSegment()) {
                // The piece gets the end point here, so the caller must not add the position again
                // once m_end is set.
                if (piece) {
                    const C2DPoint& last = m_closed ? m_points[0] : m_points.back();
                    piece->push_back(QPointF(last.x, last.y));
                }
                ReachEnd();
                return;
            }
            if (piece) piece->push_back(QPointF(m_x, m_y));
        }
        m_x += s * m_dx;
        m_y += s * m_dy;
        m_remaining -= s;
    }

    // The drawing area grown by margin on each side, so that figures which reach in from outside
    // are still drawn.
    QRectF Area(double margin) const
    {
        const RECT& a = m_params->m_area;
        return QRectF(a.left - margin, a.top - margin, (a.right - a.left) + 2 * margin,
                      (a.bottom - a.top) + 2 * margin);
    }

    QPen MakePen() const;
    bool FillRoundStroke(const QPen& pen, const QPointF* points, size_t count);
    void Stroke(const QPainterPath& path, bool open);
    void StrokePoints(const QPointF* points, size_t count, bool open);
    void StrokeCaps(const QPen& pen, const QList<QPolygonF>& polylines);
    bool OwnCaps(const QPen& pen) const;
    void AddCap(QPainterPath& caps, QPointF at, QPointF dir, uint32_t cap) const;
    void Flush();
    QPainterPath FigurePath(bool close) const;
    void FastForward();
    void SkipToArea();
    void FindCtrlPoints();
    void CreateTxtBuf(size_t at, uint32_t word, size_t* next);
};

QPen CInterpreter::MakePen() const
{
    QPen pen(QColor::fromRgba(m_penColour));
    pen.setWidthF(m_penWidth);
    switch (m_join) {
    case 0: pen.setJoinStyle(Qt::MiterJoin); break;
    case 1: pen.setJoinStyle(Qt::BevelJoin); break;
    case 2: pen.setJoinStyle(Qt::RoundJoin); break;
    case 3: pen.setJoinStyle(Qt::SvgMiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
    }
    pen.setMiterLimit(10);
    // The ends get their own cap shapes; dashes take the dash cap.
    Qt::PenCapStyle cap = Qt::FlatCap;
    // Dashes use the dash cap. Without dashes, equal round or square ends go to the pen itself;
    // other pairs leave it flat, and StrokeCaps adds the shapes.
    if (!m_dashes.empty()) {
        if (m_dashCap == CAP_ROUND) cap = Qt::RoundCap;
    } else if (m_startCap == m_endCap && m_startCap == CAP_ROUND) {
        cap = Qt::RoundCap;
    } else if (m_startCap == m_endCap && m_startCap == CAP_SQUARE) {
        cap = Qt::SquareCap;
    }
    pen.setCapStyle(cap);
    if (!m_dashes.empty()) {
        QList<qreal> pattern;
        // Qt wants dash lengths above zero and an even count, so a zero becomes 0.001 and the last
        // length of an odd list is doubled: 3, 1, 2 becomes 3, 1, 2, 2.
        for (double d : m_dashes) pattern.append(d > 0 ? d : 0.001);
        if (pattern.size() % 2) pattern.append(pattern.back());
        pen.setDashPattern(pattern);
        pen.setDashOffset(m_dashOffset);
    }
    return pen;
}

// Adds the shape for one line end to caps. The unit vector d points out of the line, and h is half
// the pen width. Plain caps reach h past the end; anchors are centred on it and twice the pen
// width across, so a pen of 6 pixels gets anchors of 12.
void CInterpreter::AddCap(QPainterPath& caps, QPointF at, QPointF d, uint32_t cap) const
{
    const double h = m_penWidth / 2;
    const QPointF n(-d.y(), d.x());
    switch (cap) {
    case CAP_SQUARE: {
        QPolygonF q({at + n * h, at + n * h + d * h, at - n * h + d * h, at - n * h});
        caps.addPolygon(q);
        caps.closeSubpath();
        break;
    }
    case CAP_ROUND: caps.addEllipse(at, h, h); break;
    case CAP_TRIANGLE: {
        caps.addPolygon(QPolygonF({at + n * h, at + d * h, at - n * h}));
        caps.closeSubpath();
        break;
    }
    // This square stays parallel to the screen axes whatever the line's direction.
    case CAP_SQUARE_ANCHOR: caps.addRect(QRectF(at.x() - 2 * h, at.y() - 2 * h, 4 * h, 4 * h)); break;
    case CAP_ROUND_ANCHOR: caps.addEllipse(at, 2 * h, 2 * h); break;
    case CAP_DIAMOND_ANCHOR:
        caps.addPolygon(QPolygonF({at + d * 2 * h, at + n * 2 * h, at - d * 2 * h, at - n * 2 * h}));
        caps.closeSubpath();
        break;
    case CAP_ARROW_ANCHOR:
        caps.addPolygon(QPolygonF({at + d * 2 * h, at - d * 2 * h + n * 2 * h, at - d * 2 * h - n * 2 * h}));
        caps.closeSubpath();
        break;
    // Flat ends and the empty anchor add nothing.
    default: break;
    }
}

// Offsets a polyline sideways by dist (positive: to the right of travel on the screen).
QPolygonF OffsetPolyline(const QPolygonF& p, double dist)
{
    QPolygonF out;
    const int n = int(p.size());
    for (int i = 0; i < n; ++i) {
        QPointF a = i > 0 ? p[i] - p[i - 1] : QPointF();
        QPointF b = i + 1 < n ? p[i + 1] - p[i] : QPointF();
        auto unit = [](QPointF v) {
            const double l = std::hypot(v.x(), v.y());
            return l > 0 ? v / l : QPointF();
        };
        a = unit(a);
        b = unit(b);
        // The sum of the two unit directions points along the bisector of the turn. At an end only
        // one of them exists.
        QPointF t = unit(a + b);
        // On a full reversal the two cancel out, and the incoming direction is used.
        if (t.isNull()) t = a.isNull() ? b : a;
        const QPointF nn(-t.y(), t.x());
        double k = 1;
        const QPointF na(-a.y(), a.x());
        if (!a.isNull()) {
            const double c = nn.x() * na.x() + nn.y() * na.y();
            // Stretching by the inverse cosine keeps the offset line at dist from both segments: a
            // right angle has c = 0.707 and k = 1.414. On very sharp turns k stays 1, which
            // prevents long spikes.
            if (c > 0.1) k = 1 / c;
        }
        out.append(p[i] + nn * dist * k);
    }
    return out;
}

// The general stroking path, also for curves and for compound pens. Pass open as true for lines
// whose ends should get the start and end caps.
void CInterpreter::Stroke(const QPainterPath& path, bool open)
{
    if (!m_painter || !Visible(m_penColour) || !(m_penWidth > 0) || !std::isfinite(m_penWidth)) return;
    QPen pen = MakePen();
    m_painter->setBrush(Qt::NoBrush);
    if (m_compound.size() >= 2) {
        // The listed fractions of the width are stroked as bands.
        const double w = m_penWidth;
        for (const QPolygonF& poly : path.toSubpathPolygons()) {
            // With a width of 8 and the list 0, 0.25, 0.75, 1, two bands 2 pixels wide run 3
            // pixels to the left and to the right of the line. A value left without a partner is
            // ignored.
            for (size_t i = 0; i + 1 < m_compound.size(); i += 2) {
                const double a = std::clamp(m_compound[i], 0.0, 1.0), b = std::clamp(m_compound[i + 1], 0.0, 1.0);
                // An empty or reversed pair has no width to draw.
                if (b <= a) continue;
                QPen band = pen;
                band.setWidthF((b - a) * w);
                m_painter->setPen(band);
                m_painter->drawPolyline(OffsetPolyline(poly, ((a + b) / 2 - 0.5) * w));
            }
        }
    } else {
        m_painter->setPen(pen);
        m_painter->drawPath(path);
    }
    if (open && OwnCaps(pen)) StrokeCaps(pen, path.toSubpathPolygons());
}

// Ends drawn as their own shapes: a flat pen with a start or end cap that is not flat.
bool CInterpreter::OwnCaps(const QPen& pen) const
{
    // Round and square pens have already drawn their ends, and a second shape would blend twice
    // with a translucent colour.
    if (pen.capStyle() != Qt::FlatCap) return false;
    return !((m_startCap == CAP_FLAT || m_startCap == CAP_NO_ANCHOR) && (m_endCap == CAP_FLAT || m_endCap == CAP_NO_ANCHOR));
}

// The pens CRoundStroke fills: on an image, round joins, wider than a pixel (the painter draws
// thinner ones as hairlines), no more than a shift on the painter, and dashes the painter would
// not turn into a solid line.
bool CInterpreter::FillRoundStroke(const QPen& pen, const QPointF* points, size_t count)
{
    // Each refusal comes before any drawing, so on false the caller can stroke the whole line
    // itself without doubling it.
    if (g_painterStrokes || !m_painter || count < 2) return false;
    if (!m_painter->paintEngine() || m_painter->paintEngine()->type() != QPaintEngine::Raster) return false;
    const double width = pen.widthF();
    if (pen.joinStyle() != Qt::RoundJoin || !(width > 1) || width > 1e4) return false;
    const QTransform& xf = m_painter->worldTransform();
    // Under scaling or rotation the width would no longer be in device pixels.
    if (xf.type() > QTransform::TxTranslate) return false;
    const bool dashed = pen.style() > Qt::SolidLine;
    QList<qreal> pattern;
    QRectF view;
    if (dashed) {
        if (pen.style() != Qt::CustomDashLine) return false;
        pattern = pen.dashPattern();
        if (pattern.size() > 32 || pattern.size() % 2) return false;
        // The box, and the length the dash walk covers (the whole line, in view or not).
        double x0 = points[0].x(), x1 = x0, y0 = points[0].y(), y1 = y0, walk = 0;
        // The last finite point. Gaps are bridged the way CRoundStroke walks them, so both measure
        // the same length.
        const QPointF* last = nullptr;
        for (size_t i = 0; i < count; ++i) {
            x0 = std::min(x0, points[i].x());
            x1 = std::max(x1, points[i].x());
            y0 = std::min(y0, points[i].y());
            y1 = std::max(y1, points[i].y());
            if (!(std::isfinite(points[i].x()) && std::isfinite(points[i].y()))) continue;
            if (last) walk += std::hypot(points[i].x() - last->x(), points[i].y() - last->y());
            last = &points[i];
        }
        const QPaintDevice* device = m_painter->device();
        // The device's area brought back into the painter's coordinates, where the points lie.
        view = xf.inverted().mapRect(QRectF(0, 0, device->width(), device->height()));
        const QRectF extentRect = QRectF(QPointF(x0, y0), QPointF(x1, y1)) & view;
        const double extent = std::max(extentRect.width(), extentRect.height());
        double length = 0;
        // One run of the pattern in pixels: lengths 3 and 1 on a pen 2 wide make 8.
        for (qreal d : pattern) length += std::max(d, qreal(0));
        length *= width;
        // Tests only the part of the line's box in view, by its longer side. The length of the
        // whole line is limited separately below.
        if (qFuzzyIsNull(length) || qFuzzyIsNull(extent) || extent / length > 10000) return false;
        // A line of too many patterns (or of a length past the double's reach) stays with the
        // painter's dasher.
        if (!(walk / length <= 100000)) return false;
    }
    CRoundStroke stroke(m_painter, pen.color(), width, pen.capStyle());
    if (dashed) {
        stroke.SetDashes(pattern, pen.dashOffset());
        // Only the dash walk looks at the clip, so solid strokes do without it.
        stroke.SetClip(view);
    }
    stroke.Draw(points, count);
    return true;
}

// The quick way for plain polylines. Compound pens and those FillRoundStroke refuses go through a
// path and Stroke.
void CInterpreter::StrokePoints(const QPointF* points, size_t count, bool open)
{
    if (!m_painter || !Visible(m_penColour) || !(m_penWidth > 0) || !std::isfinite(m_penWidth) || count < 1) return;
    if (m_compound.size() < 2) {
        const QPen pen = MakePen();
        if (FillRoundStroke(pen, points, count)) {
            // CRoundStroke knows flat, square and round caps only, so the other shapes are added
            // here.
            if (open && OwnCaps(pen)) StrokeCaps(pen, {QPolygonF(QList<QPointF>(points, points + count))});
            return;
        }
    }
    Stroke(PolylinePath(points, count), open);
}

void CInterpreter::StrokeCaps(const QPen& pen, const QList<QPolygonF>& polylines)
{
    QPainterPath caps;
    // The caps of all polylines fill as one path, so where two overlap a translucent colour does
    // not darken.
    caps.setFillRule(Qt::WindingFill);
    for (const QPolygonF& poly : polylines) {
        if (poly.size() < 2) continue;
        // The unit direction from the first point to the second, or along x when they coincide.
        auto dir = [](QPointF from, QPointF to) {
            const QPointF v = to - from;
            const double l = std::hypot(v.x(), v.y());
            return l > 0 ? v / l : QPointF(1, 0);
        };
        // Both directions run from the neighbouring point to the end, so the caps point away from
        // the line.
        AddCap(caps, poly.front(), dir(poly[1], poly[0]), m_startCap);
        AddCap(caps, poly.back(), dir(poly[poly.size() - 2], poly.back()), m_endCap);
    }
    m_painter->fillPath(caps, QColor::fromRgba(m_penColour));
}

QPainterPath CInterpreter::FigurePath(bool close) const
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    size_t i = 0;
    while (i < m_figure.size()) {
        // The first point opens the path whatever its type, since a path must begin with a move.
        if (m_types[i] == PT_START || i == 0) {
            path.moveTo(m_figure[i]);
            ++i;
        } else if (m_types[i] == PT_BEZIER && i + 2 < m_figure.size()) {
            // Takes two control points and the end point together. Curve points short of a full
            // triple become straight lines.
            path.cubicTo(m_figure[i], m_figure[i + 1], m_figure[i + 2]);
            i += 3;
        } else {
            path.lineTo(m_figure[i]);
            ++i;
        }
    }
    if (close) path.closeSubpath();
    return path;
}

// Strokes the pending figure with the current pen and empties it. Commands that start another
// drawing or change the width call it first, so that the figure is not mixed with what follows.
void CInterpreter::Flush()
{
    if (!m_end && m_figure.size() >= 2 && Visible(m_penColour)) {
        // A figure of straight lines only can take the quick way through StrokePoints; the first
        // type is left out because it is the start.
        if (std::find(m_types.begin() + 1, m_types.end(), uint8_t(PT_BEZIER)) == m_types.end() &&
            std::find(m_types.begin() + 1, m_types.end(), uint8_t(PT_START)) == m_types.end())
            StrokePoints(m_figure.data(), m_figure.size(), true);
        else
            Stroke(FigurePath(false), true);
    }
    m_figure.clear();
    m_types.clear();
}

// Jumps over repeats that would fall outside the drawing area, so a long line costs little where
// it is not visible. Skip calls it before its own move.
void CInterpreter::FastForward()
{
    const double c = m_interval;
    if (c == 0 || m_end) return;
    // The margin holds one interval on top of four line widths, so a single step from outside
    // still lands clear of the visible area.
    const QRectF area = Area(4 * m_w + c);
    bool jumped = false;
    // The guard bounds the loop when the interval is tiny against the length of the line.
    for (int guard = 0; guard < 1 << 20 && !m_end && !area.contains(QPointF(m_x, m_y)); ++guard) {
        // Distance along the current segment to where it enters the enlarged area.
        double enter = m_remaining;
        {
            // Clips the rest of the segment against the area, one axis at a time. The direction is
            // a unit vector, so t0 and t1 are distances in pixels.
            double t0 = 0, t1 = m_remaining;
            bool hits = true;
            const double p[2] = {m_x, m_y}, d[2] = {m_dx, m_dy};
            const double lo[2] = {area.left(), area.top()}, hi[2] = {area.right(), area.bottom()};
            for (int ax = 0; ax < 2 && hits; ++ax) {
                if (d[ax] == 0) {
                    // A segment parallel to this axis's bounds either lies between them all along
                    // or misses the area.
                    if (p[ax] < lo[ax] || p[ax] > hi[ax]) hits = false;
                    continue;
                }
                double a = (lo[ax] - p[ax]) / d[ax], b = (hi[ax] - p[ax]) / d[ax];
                if (a > b) std::swap(a, b);
                t0 = std::max(t0, a);
                t1 = std::min(t1, b);
                if (t0 > t1) hits = false;
            }
            // Without a hit the whole rest of the segment may be passed.
            if (hits) enter = t0;
        }
        // Only whole intervals are skipped, which keeps the pattern in step with a walk from the
        // start: 95 pixels at interval 10 skip 90. Below one interval it still takes one, or the
        // loop would stand still.
        const double whole = std::floor(enter / c);
        Advance(whole >= 1 ? whole * c : c);
        jumped = true;
    }
    if (jumped) Flush();
}

// Carries out a zero skip. It goes from vertex to vertex until one lies within 20 line widths of
// the area, and does not move if the position is already there.
void CInterpreter::SkipToArea()
{
    const QRectF area = Area(20 * m_w);
    // To the end of the current segment, then through the following ones.
    while (!area.contains(QPointF(m_x, m_y))) {
        m_x += m_remaining * m_dx;
        m_y += m_remaining * m_dy;
        // The position is now at the segment's end, so a later Advance goes on with the next one.
        m_remaining = 0;
        if (area.contains(QPointF(m_x, m_y))) break;
        if (!NextSegment()) {
            ReachEnd();
            return;
        }
    }
}

// Finds where an end of an open line touches another of its segments, as the stem of a T does.
// Each touching end point becomes a control point with the direction of the segment it lies on,
// and is cut off the walked line. The last point is tried first, and the first point only if the
// last gave nothing.
void CInterpreter::FindCtrlPoints()
{
    // Closed rings and lines of two points get no control points from this call.
    if (m_closed || m_points.size() <= 2) return;
    std::vector<C2DPoint>& p = m_points;
    bool found = false;
    auto onSegment = [](const C2DPoint& a, const C2DPoint& b, const C2DPoint& q, double& t) {
        const double bx = b.x - a.x, by = b.y - a.y, l2 = bx * bx + by * by;
        if (l2 <= 0) return false;
        t = ((q.x - a.x) * bx + (q.y - a.y) * by) / l2;
        // The distance from the line as a share of the segment's length: 0.007 allows 0.7 pixels
        // on a segment of 100.
        const double e = std::fabs((q.x - a.x) * by - (q.y - a.y) * bx) / l2;
        return t >= 0 && t <= 1 && e <= 0.007;
    };
    auto addCtrl = [&](const C2DPoint& a, const C2DPoint& b, double t) {
        const double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
        // Copies the values at once, because a and b refer into p and the caller removes a point
        // right after.
        m_ctrl.push_back({a.x + t * dx, a.y + t * dy, l > 0 ? dx / l : 0, l > 0 ? dy / l : 0});
        found = true;
    };
    bool testLast = true;
    while (p.size() > 2) {
        const int n = int(p.size());
        bool hit = false;
        if (testLast) {
            // Stops before the final segment, which contains the tested point and would match
            // without fail.
            for (int s = 0; s <= n - 3; ++s) {
                double t;
                if (onSegment(p[size_t(s)], p[size_t(s + 1)], p.back(), t)) {
                    addCtrl(p[size_t(s)], p[size_t(s + 1)], t);
                    p.pop_back();
                    hit = true;
                    break;
                }
            }
            if (hit) continue;
            // Once points have come off the end, the start is left alone.
            if (found) break;
            testLast = false;
        }
        // Starts at 1 to leave out the first segment, which begins at the tested point.
        for (int s = 1; s <= n - 2; ++s) {
            double t;
            if (onSegment(p[size_t(s)], p[size_t(s + 1)], p.front(), t)) {
                addCtrl(p[size_t(s)], p[size_t(s + 1)], t);
                p.erase(p.begin());
                // The walker stood on the point just removed, so it has to start again on the new
                // first segment.
                ResetWalker();
                hit = true;
                break;
            }
        }
        if (!hit) break;
    }
    if (found) {
        // Kept in the drawing's parameters, so that later parts of the same object know a point
        // was found.
        m_params->m_controlPoints = 1;
    } else if (m_params->m_lastPart && !m_params->m_controlPoints && p.size() >= 2) {
        // If no part had a touching end, the last part takes the middle of its middle segment.
        // Four points give s = 1, the segment from point 1 to point 2.
        const int s = (int(p.size()) - 1) / 2;
        const C2DPoint& a = p[size_t(s)];
        const C2DPoint& b = p[size_t(std::min<int>(s + 1, int(p.size()) - 1))];
        m_ctrl.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2, 0, 0});
        const double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
        if (l > 0) {
            m_ctrl.back().dx = dx / l;
            m_ctrl.back().dy = dy / l;
        }
        m_params->m_controlPoints = 1;
    }
}

void CInterpreter::CreateTxtBuf(size_t at, uint32_t word, size_t* next)
{
    // The layout was checked: x, y, angle, height, flags, face, text.
    const float x = F(at), y = F(at + 1), angle = F(at + 2), height = F(at + 3);
    const uint32_t flags = m_words[at + 4];
    size_t i = at + 5;
    QString strings[2];
    for (QString& s : strings) {
        const uint32_t bytes = m_words[i++];
        // The length counts bytes and the characters are two bytes each. The string takes its own
        // copy.
        s = QString(reinterpret_cast<const QChar*>(m_words + i), qsizetype(bytes / 2));
        i += (size_t(bytes) + 3) / 4;
    }
    *next = i;
    m_buffer = QPainterPath();
    const double h = height * Scale(word);
    // Text under 2 pixels high is left out, and the buffer stays empty.
    if (m_end || !(h >= 2)) return;
    const QPointF p = Rel(x, y, Scale(word));
    QString text = strings[1];
    // An attribute field at the start: #(column) or #(number).
    CVectorRendererGDIPlus::SubstituteAttributeField(text, m_params->m_substitutionEntry, m_params->m_objectIndex);
    // The measuring font of the face (one size per face and style), scaled to the em size h.
    const CTextLayout::SFamily& family = m_renderer->GetTextLayout().GetFamily(strings[0], flags & 0xF);
    QPainterPath glyphs;
    glyphs.addText(QPointF(0, 0), family.m_font, plat::MapSymbolText(strings[0], text));
    // The glyphs were laid out at the size c_emSize, so this factor brings them to h pixels.
    const double k = std::min(h, 1e6) / CTextLayout::c_emSize;
    const QPainterPath path = QTransform::fromScale(k, k).map(glyphs);
    // Screen y points down, so it is negated to measure the angle counterclockwise. The result is
    // in degrees, less the program's own angle.
    double r = GetVectorAngle(m_dx, -m_dy) * 180.0 / M_PI - angle;
    // With this flag, text that would stand on its head is turned half round: 120 degrees becomes
    // 300.
    if ((flags & 0x10) && ((r >= 90 && r < 270) || (r >= -270 && r < -90))) r += 180;
    const QPointF c = path.boundingRect().center();
    QTransform t;
    // Qt applies these steps from the last to the first: the text's centre moves to the origin,
    // turns there, and then moves to the anchor point.
    t.translate(p.x(), p.y());
    t.rotate(-r);
    t.translate(-c.x(), -c.y());
    m_buffer = t.map(path);
}

// The main loop. Each case sets next past its own arguments, and Repeat sets it back to the start
// of the section. The step limit holds even for programs that passed the check, since small
// intervals on a long line can repeat very often.
void CInterpreter::Run()
{
    size_t pc = 0;
    int idlePasses = 0;
    double passStartX = 0, passStartY = 0;
    int passStartK = 0, passStartCtrl = 0;
    long steps = 0;
    while (pc < m_count && ++steps < c_maxSteps) {
        const uint32_t word = m_words[pc];
        const uint32_t op = word & 0xFF;
        const uint32_t field = (word >> 8) & 0x7FFFFF;
        if (op == OP_END || op > OP_LAST) break;
        const double k = Scale(word);
        size_t next = pc + 1;
        auto args = [&](size_t count) { next = pc + 1 + count; };
        switch (op) {
        case OP_REPEAT_POINT:
            args(1);
            m_interval = m_words[pc + 1] == 0 ? 0 : double(F(pc + 1)) * m_w;
            // The section begins after the interval word, so repeating does not set the interval
            // again.
            m_repeatPoint = next;
            m_haveRepeat = true;
            passStartX = m_x;
            passStartY = m_y;
            passStartK = m_k;
            passStartCtrl = m_ctrlIndex;
            idlePasses = 0;
            break;
        case OP_REPEAT:
            // The pass that ran out of line closes the loop. Clearing m_end lets the commands
            // after Repeat draw again, and a zero interval keeps their skips from jumping ahead.
            if (m_end) {
                m_end = false;
                m_interval = 0;
                m_figure.clear();
                m_types.clear();
                break;
            }
            if (!m_haveRepeat) {
                // Moves the counter to the end, which leaves the loop but still reaches the last
                // Flush.
                next = m_count;
                break;
            }
            // A pass that changed neither position, segment nor control point is idle. A zero skip
            // inside the area does this, and CheckProgram cannot foresee it.
            if (m_x == passStartX && m_y == passStartY && m_k == passStartK && m_ctrlIndex == passStartCtrl) {
                if (++idlePasses >= c_maxIdlePasses) {
                    next = m_count;
                    break;
                }
            } else {
                idlePasses = 0;
            }
            passStartX = m_x;
            passStartY = m_y;
            passStartK = m_k;
            passStartCtrl = m_ctrlIndex;
            next = m_repeatPoint;
            break;
        // Places the position on the last point with the direction of the last segment, so a
        // figure such as an arrow head lines up with the end.
        case OP_POSITION_TO_END: {
            Flush();
            const int n = N();
            if (m_closed) {
                m_x = m_points[0].x;
                m_y = m_points[0].y;
                SetSegment(n - 1, 0);
                m_k = n - 1;
            } else {
                m_x = m_points.back().x;
                m_y = m_points.back().y;
                SetSegment(n - 2, n - 1);
                m_k = n - 2;
            }
            break;
        }
        case OP_LINE_COLOR:
            args(1);
            m_penColour = Colour(m_words[pc + 1]);
            break;
        case OP_FILL_COLOR:
            args(1);
            m_fillColour = Colour(m_words[pc + 1]);
            break;
        case OP_LINE_WIDTH:
            args(1);
            // The figure so far was meant for the old width.
            Flush();
            m_penWidth = double(F(pc + 1)) * k;
            break;
        case OP_COMPOUND:
        case OP_DASH_PATTERN: {
            args(field);
            std::vector<double> list;
            for (uint32_t i = 0; i < field; ++i) list.push_back(F(pc + 1 + i));
            if (op == OP_COMPOUND) {
                m_compound = list.empty() ? std::vector<double>{0, 1} : list;
                // The pair 0 and 1 covers the full width, so it is dropped and the plain pen with
                // its quicker stroking is used.
                if (m_compound.size() == 2 && m_compound[0] == 0 && m_compound[1] == 1) m_compound.clear();
            } else {
                m_dashes = list;
            }
            break;
        }
        case OP_LINE_JOIN:
            if (field <= 3) m_join = field;
            break;
        case OP_DASH_CAP:
            // A triangle is accepted, but MakePen draws it flat.
            if (field == CAP_FLAT || field == CAP_ROUND || field == CAP_TRIANGLE) m_dashCap = field;
            break;
        case OP_LINE_START_CAP:
            if (KnownCap(field)) m_startCap = field;
            break;
        case OP_LINE_END_CAP:
            if (KnownCap(field)) m_endCap = field;
            break;
        case OP_DASH_OFFSET:
            args(1);
            m_dashOffset = F(pc + 1);
            break;
        case OP_MOVE_TO:
            args(2);
            Flush();
            // Stored in screen pixels at once. A Skip between this and LineTo moves only later
            // points, so one figure can reach from one position to another.
            m_figure.push_back(Rel(F(pc + 1), F(pc + 2), k));
            m_types.push_back(PT_START);
            break;
        case OP_LINE_TO:
        case OP_BEZIER_TO: {
            const size_t per = op == OP_LINE_TO ? 2 : 6;
            args(size_t(field) * per);
            for (size_t i = 0; i < size_t(field) * per; i += 2) {
                m_figure.push_back(Rel(F(pc + 1 + i), F(pc + 2 + i), k));
                // A figure begun without MoveTo takes its first point as the start.
                m_types.push_back(m_figure.size() == 1 ? PT_START : op == OP_LINE_TO ? PT_LINE : PT_BEZIER);
            }
            break;
        }
        case OP_CLOSE_AND_FILL:
            // Fills without stroking, and the figure is then used up.
            if (!m_end && m_figure.size() >= 3 && Visible(m_fillColour) && m_painter)
                m_painter->fillPath(FigurePath(true), QColor::fromRgba(m_fillColour));
            m_figure.clear();
            m_types.clear();
            break;
        case OP_FILL_POLY: {
            args(size_t(field) * 2);
            // The polygon stands apart from the figure, which is drawn first and so lies below it.
            Flush();
            QPolygonF poly;
            for (size_t i = 0; i < size_t(field) * 2; i += 2) poly.append(Rel(F(pc + 1 + i), F(pc + 2 + i), k));
            if (!m_end && Visible(m_fillColour) && m_painter && poly.size() >= 3) {
                QPainterPath path;
                path.setFillRule(Qt::OddEvenFill);
                path.addPolygon(poly);
                path.closeSubpath();
                m_painter->fillPath(path, QColor::fromRgba(m_fillColour));
            }
            break;
        }
        case OP_CREATE_BUFFER:
            args(1);
            if (!m_end) {
                m_buffer = QPainterPath();
                m_bufferHalf = float(F(pc + 1) * k / 2);
                m_bufferBuilt = false;
            }
            break;
        case OP_DRAW_BUFFER:
            Flush();
            if (!m_end) {
                BuildBuffer();
                Stroke(m_buffer, false);
            }
            break;
        case OP_FILL_BUFFER:
            Flush();
            if (!m_end && Visible(m_fillColour) && m_painter) {
                // Fills a stroke of the same width straight away and leaves the buffer unbuilt for
                // a later command.
                if (ThinCasing()) FillThinCasing();
                else {
                    BuildBuffer();
                    m_painter->fillPath(m_buffer, QColor::fromRgba(m_fillColour));
                }
            }
            break;
        case OP_DRAW_LINE: {
            Flush();
            if (m_end) break;
            // Draws the whole line as given, wherever the position stands.
            std::vector<QPointF>& points = SourcePoints();
            StrokePoints(points.data(), points.size(), !m_closed);
            break;
        }
        case OP_SKIP: {
            args(1);
            if (m_end) break;
            // Comes first, so that whole passes outside the area are skipped before this command's
            // own distance is added.
            FastForward();
            if (m_end) break;
            const double s = double(F(pc + 1)) * k;
            if (s == 0) SkipToArea();
            else Advance(s);
            break;
        }
        case OP_FILL_AND_DRAW:
            if (!m_end) {
                // The fill comes before the stroke so that the outline lies on top. The stroke
                // stays open between the last point and the first.
                if (m_figure.size() >= 3 && Visible(m_fillColour) && m_painter)
                    m_painter->fillPath(FigurePath(false), QColor::fromRgba(m_fillColour));
                if (m_figure.size() >= 2) Stroke(FigurePath(false), true);
            }
            m_figure.clear();
            m_types.clear();
            break;
        case OP_POSITION_TO_BEGIN: ResetWalker(); break;
        case OP_DRAW_SOURCE_PIECE: {
            args(1);
            Flush();
            if (m_end) break;
            const double s = double(F(pc + 1)) * k;
            std::vector<QPointF> piece{QPointF(m_x, m_y)};
            if (s == 0) {
                // A zero length makes a stub of 0.05 pixels along the travel, just enough to give
                // its caps a direction.
                piece.push_back(QPointF(m_x + 0.05 * m_dx, m_y + 0.05 * m_dy));
            } else {
                // Collects the vertices passed on the way, so the piece follows the bends of the
                // line.
                Advance(s, &piece);
                if (!m_end) piece.push_back(QPointF(m_x, m_y));
            }
            if (piece.size() >= 2) {
                const bool wasEnd = m_end;
                m_end = false;
                StrokePoints(piece.data(), piece.size(), true);
                m_end = wasEnd;
            }
            break;
        }
        case OP_DRAW_CIRCLE:
        case OP_FILL_CIRCLE:
        case OP_FILL_DRAW_CIRCLE: {
            args(3);
            Flush();
            if (m_end || !m_painter) break;
            const QPointF c = Rel(F(pc + 1), F(pc + 2), k);
            // The third number is the diameter.
            const double r = double(F(pc + 3)) * k / 2;
            QPainterPath path;
            path.addEllipse(c, r, r);
            if (op != OP_DRAW_CIRCLE && Visible(m_fillColour)) m_painter->fillPath(path, QColor::fromRgba(m_fillColour));
            if (op != OP_FILL_CIRCLE) Stroke(path, false);
            break;
        }
        case OP_FIND_CTRL_POINTS: FindCtrlPoints(); break;
        case OP_POSITION_TO_CP:
            Flush();
            ++m_ctrlIndex;
            // When the points run out, m_end makes the next Repeat leave its loop, and the index
            // goes back to -1 so that another loop can visit them all again.
            if (m_ctrlIndex >= int(m_ctrl.size())) {
                m_end = true;
                m_ctrlIndex = -1;
            } else {
                const SCtrlPoint& c = m_ctrl[size_t(m_ctrlIndex)];
                m_x = c.x;
                m_y = c.y;
                m_dx = c.dx;
                m_dy = c.dy;
                // The point lies outside the walker's own segment, so no distance is left to
                // travel from here in this direction.
                m_remaining = 0;
                m_end = false;
            }
            break;
        // The length of a text block depends on its strings, so the method reports where the next
        // instruction starts.
        case OP_CREATE_TXT_BUF: CreateTxtBuf(pc + 1, word, &next); break;
        default: break;  // Begin inside a style, LineJoin-like words: nothing to do
        }
        // Arguments are read only inside the program (it was checked); stop when not.
        if (next > m_count) break;
        pc = next;
    }
    // Draws a figure that was still open when the program ended.
    Flush();
}

}  // namespace

void SetCasingOutlines(bool always) { g_casingOutlines = always; }

void SetPainterStrokes(bool always) { g_painterStrokes = always; }

// For a closed line points must hold count + 1 entries, the last repeating the first. An element
// without a program draws nothing.
void DrawStyledLine(CVectorRendererGDIPlus* renderer, const C2DPointF* points, int count, bool closed,
                    uint32_t colour1, uint32_t colour2, double width, const CStyleCatalogElementLine* element,
                    SVectorRendererParams* params)
{
    if (!renderer || !points || count < 2 || !element || !params || !renderer->GetPainter()) return;
    const QByteArray& program = element->m_program;
    if (program.isEmpty()) return;
    // The check runs at each draw, and the interpreter relies on it for reading arguments without
    // testing each index.
    if (!CheckProgram(program)) {
        // A program that would not run safely: the plain line in Color1.
        if (!Visible(colour1)) return;
        QPen pen(QColor::fromRgba(colour1));
        pen.setWidthF(width);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::FlatCap);
        QPainter* p = renderer->GetPainter();
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        QPolygonF poly;
        // Takes in the closing point, so a ring is drawn shut.
        for (int i = 0; i < count + (closed ? 1 : 0); ++i) poly.append(QPointF(points[i].x, points[i].y));
        p->drawPolyline(poly);
        return;
    }
    // Copies the bytes into aligned words, which stay alive while the interpreter runs. The check
    // passed, so there is at least one word.
    std::vector<uint32_t> words(size_t(program.size()) / 4);
    std::memcpy(words.data(), program.constData(), words.size() * 4);
    CInterpreter(renderer, points, count, closed, colour1, colour2, width, words.data(), words.size(), params).Run();
}

}  // namespace linestyle
