#include "render/linestyle/RoundStroke.h"

#include <QPainter>
#include <QPen>
#include <QRect>
#include <algorithm>
#include <cmath>

namespace linestyle {

namespace {

// The largest gap between an arc and its chords, in pixels.
constexpr double c_arcTolerance = 0.05;

bool Same(double a, double b)
{
    return qFuzzyCompare(a, b);
}
bool SamePoint(QPointF a, QPointF b)
{
    return Same(a.x(), b.x()) && Same(a.y(), b.y());
}
double Cross(QPointF a, QPointF b)
{
    return a.x() * b.y() - a.y() * b.x();
}
// A number in [0, 4) that grows with the painter's angle of v (counterclockwise from +x with
// y up, as QLineF::angle measures).
double PseudoAngle(QPointF v)
{
    const double x = v.x(), y = -v.y();
    if (x == 0 && y == 0) return 0;
    if (y >= 0) return x >= 0 ? y / (x + y) : 1 - x / (-x + y);
    return x < 0 ? 2 - y / (-x - y) : 3 + x / (x - y);
}

}  // namespace

CRoundStroke::SBuffers& CRoundStroke::Buffers()
{
    thread_local SBuffers buffers;
    return buffers;
}

CRoundStroke::CRoundStroke(QPainter* painter, const QColor& colour, double width, Qt::PenCapStyle cap)
    : m_painter(painter), m_colour(colour), m_half(width / 2), m_cap(cap), m_b(Buffers()), m_piece(m_b.piece),
      m_chains(m_b.chains), m_dash(m_b.dash), m_dashRuns(m_b.dashRuns), m_path(m_b.path)
{
    m_piece.clear();
    m_chains.clear();
    m_dash.clear();
    m_dashRuns.clear();
    const double ratio = std::clamp(1.0 - c_arcTolerance / m_half, 0.0, 1.0);
    const double step = std::max(2.0 * std::acos(ratio), 1e-3);
    m_halfSteps = std::clamp(int(std::ceil(M_PI / step)), 4, 4096);
    const double a = M_PI / m_halfSteps;
    m_cos = std::cos(a);
    m_sin = std::sin(a);
}

void CRoundStroke::SetDashes(const QList<qreal>& pattern, double offset)
{
    m_dashes.assign(pattern.begin(), pattern.end());
    for (double& d : m_dashes) d = std::max(d, 0.0) * 2 * m_half;
    m_dashOffset = offset * 2 * m_half;
}

// Ends the outline open in m_piece as one closed chain of the fill.
void CRoundStroke::EndChain()
{
    if (m_piece.size() - m_chainStart < 3) {
        m_piece.resize(m_chainStart);
        return;
    }
    m_chains.push_back(m_chainStart);
    m_chainStart = m_piece.size();
}

// Points past from on the arc to to, turning by R(+step) (clockwise on the screen); a long arc
// first turns half a turn.
void CRoundStroke::Arc(QPointF at, QPointF from, QPointF to, bool halfTurnFirst)
{
    QPointF u = from;
    auto turn = [&] { u = QPointF(u.x() * m_cos - u.y() * m_sin, u.x() * m_sin + u.y() * m_cos); };
    if (halfTurnFirst) {
        for (int i = 1; i < m_halfSteps; ++i) {
            turn();
            m_piece.push_back(at + u);
        }
        u = -from;
        m_piece.push_back(at + u);
    }
    const double eps = 1e-9 * m_half * m_half;
    for (int i = 0; i <= m_halfSteps; ++i) {
        turn();
        if (Cross(u, to) <= eps) break;
        m_piece.push_back(at + u);
    }
}

// The stroker's round join on the side being walked, from the end of the side of the band
// coming in to the start of the side of the band going out. Inside the turn, where the band
// going on is longer than the half width, it runs through the vertex. Elsewhere it turns
// clockwise round the vertex by the difference of the two directions' angles in [0, 360),
// which is not always the turn, and ends with a line to the band going out.
void CRoundStroke::Join(QPointF at, QPointF in, QPointF out, QPointF startSide, QPointF endSide, bool inside,
                        double outLength)
{
    if (SamePoint(at + startSide, at + endSide)) return;  // the bands meet already
    if (inside && outLength > m_half) {
        m_piece.push_back(at);
    } else {
        QPointF end = endSide;
        if (PseudoAngle(in) < PseudoAngle(out)) {
            // The sweep runs past the incoming side as far as the outgoing side lies before it.
            const double k = 2 * (startSide.x() * endSide.x() + startSide.y() * endSide.y()) / (m_half * m_half);
            end = startSide * k - endSide;
        }
        Arc(at, startSide, end, Cross(startSide, end) < -1e-9 * m_half * m_half);
        m_piece.push_back(at + end);
    }
    m_piece.push_back(at + endSide);
}

// The cap past the end at, for the travel direction dir (a unit vector), from the side walked
// so far to the other.
void CRoundStroke::Cap(QPointF at, QPointF dir, QPointF side)
{
    if (m_cap == Qt::SquareCap) {
        const QPointF ahead = dir * m_half;
        m_piece.push_back(at + side + ahead);
        m_piece.push_back(at - side + ahead);
    } else if (m_cap == Qt::RoundCap) {
        Arc(at, side, -side, false);
    }
    m_piece.push_back(at - side);
}

// The outline the stroker makes: the first side along the line, the end cap, the other side
// back, the start cap; a closed line has its two sides as two chains.
void CRoundStroke::StrokeSubpath(const QPointF* p, size_t count)
{
    if (count < 2) return;
    // Segments of zero length are dropped, as the stroker does.
    struct SSeg {
        QPointF a, b, d, n;  // ends, direction, the offset to the first side
        double len;
    };
    thread_local std::vector<SSeg> segs;
    segs.clear();
    size_t first = 0;
    while (first < count && !(std::isfinite(p[first].x()) && std::isfinite(p[first].y()))) ++first;
    if (first >= count) return;
    p += first;
    count -= first;
    QPointF prev = p[0];
    for (size_t i = 1; i < count; ++i) {
        if (p[i] == prev) continue;
        const QPointF v = p[i] - prev;
        const double len = std::hypot(v.x(), v.y());
        if (!(len > 0)) continue;
        const QPointF d = v / len;
        segs.push_back({prev, p[i], d, QPointF(d.y(), -d.x()) * m_half, len});
        prev = p[i];
    }
    if (segs.empty()) return;
    const bool closed = SamePoint(p[0], prev);
    const size_t n = segs.size();
    // The first side lies inside a turn counterclockwise on the screen, the other side inside
    // a clockwise one.
    m_piece.push_back(segs[0].a + segs[0].n);
    for (size_t i = 0; i < n; ++i) {
        const SSeg& s = segs[i];
        m_piece.push_back(s.b + s.n);
        if (i + 1 < n || closed) {
            const SSeg& t = segs[(i + 1) % n];
            Join(s.b, s.d, t.d, s.n, t.n, Cross(s.d, t.d) < 0, t.len);
        }
    }
    if (closed) {
        EndChain();
        m_piece.push_back(segs[n - 1].b - segs[n - 1].n);
    } else {
        Cap(segs[n - 1].b, segs[n - 1].d, segs[n - 1].n);
    }
    for (size_t i = n; i-- > 0;) {
        const SSeg& s = segs[i];
        m_piece.push_back(s.a - s.n);
        if (i > 0 || closed) {
            const SSeg& t = segs[(i + n - 1) % n];
            Join(s.a, -s.d, -t.d, -s.n, -t.n, Cross(t.d, s.d) > 0, t.len);
        }
    }
    if (!closed) Cap(segs[0].a, -segs[0].d, -segs[0].n);
    EndChain();
}

// Fills the chains [from, to) as one outline.
void CRoundStroke::FillChains(size_t from, size_t to)
{
    auto end = [&](size_t c) { return c + 1 < m_chains.size() ? m_chains[c + 1] : m_piece.size(); };
    if (to == from + 1) {
        m_painter->drawPolygon(m_piece.data() + m_chains[from], int(end(from) - m_chains[from]), Qt::WindingFill);
        return;
    }
    m_path.clear();
    m_path.setFillRule(Qt::WindingFill);
    QPolygonF& chain = m_b.chain;
    for (size_t c = from; c < to; ++c) {
        chain.resize(qsizetype(end(c) - m_chains[c]));
        std::copy(m_piece.begin() + qsizetype(m_chains[c]), m_piece.begin() + qsizetype(end(c)), chain.begin());
        m_path.addPolygon(chain);
        m_path.closeSubpath();
    }
    m_painter->drawPath(m_path);
}

void CRoundStroke::Fill()
{
    if (!m_chains.empty()) FillChains(0, m_chains.size());
    m_piece.clear();
    m_chains.clear();
    m_chainStart = 0;
}

// Fills the dashes in runs: a dash that shares pixels with the one before joins its fill, as
// it would in the stroker's single fill; the others fill apart.
void CRoundStroke::FillDashes()
{
    size_t from = 0;
    for (size_t i = 0; i < m_dashRuns.size(); ++i) {
        const bool last = i + 1 == m_dashRuns.size();
        if (!last && m_dashRuns[i].pixels.intersects(m_dashRuns[i + 1].pixels)) continue;
        const size_t first = m_dashRuns[from].chains.first, end = m_dashRuns[i].chains.second;
        if (end > first) FillChains(first, end);
        from = i + 1;
    }
    m_dashRuns.clear();
    m_piece.clear();
    m_chains.clear();
    m_chainStart = 0;
}

void CRoundStroke::Draw(const QPointF* p, size_t count)
{
    if (count < 2) return;
    const QPen pen = m_painter->pen();
    const QBrush brush = m_painter->brush();
    m_painter->setPen(Qt::NoPen);
    m_painter->setBrush(m_colour);
    DrawLine(p, count);
    m_painter->setPen(pen);
    m_painter->setBrush(brush);
}

void CRoundStroke::DrawLine(const QPointF* p, size_t count)
{
    if (m_dashes.size() < 2) {
        StrokeSubpath(p, count);
        Fill();
        return;
    }
    const bool eachDash = m_colour.alpha() == 255;
    // The dash walk of the pen's dasher: lengths along the polyline, a dash running on across
    // a vertex stays one subpath.
    const size_t dashCount = m_dashes.size() & ~size_t(1);
    double sum = 0;
    for (size_t i = 0; i < dashCount; ++i) sum += m_dashes[i];
    if (qFuzzyIsNull(sum)) return;
    size_t idash = 0;
    double pos = 0, doffset = m_dashOffset;
    doffset -= std::floor(doffset / sum) * sum;
    while (doffset >= m_dashes[idash]) {
        doffset -= m_dashes[idash];
        if (++idash >= dashCount) idash = 0;
    }
    double estart = 0;
    QPointF moveTo = p[0];
    bool hasMoveTo = false;
    m_dash.clear();
    // Dashes away from the view are walked but not built.
    const bool clipping = m_clip.isValid();
    const double pad = 4 * m_half + 2;
    const QRectF clip = m_clip.adjusted(-pad, -pad, pad, pad);
    // The dash's box (x0, y0, x1, y1).
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto box = [&] {
        x0 = x1 = m_dash[0].x();
        y0 = y1 = m_dash[0].y();
        for (const QPointF& q : m_dash) {
            x0 = std::min(x0, q.x());
            x1 = std::max(x1, q.x());
            y0 = std::min(y0, q.y());
            y1 = std::max(y1, q.y());
        }
    };
    auto away = [&] {
        if (!clipping) return false;
        for (const QPointF& q : m_dash)
            if (clip.contains(q)) return false;
        box();
        return x1 < clip.left() || x0 > clip.right() || y1 < clip.top() || y0 > clip.bottom();
    };
    auto flush = [&] {
        if (m_dash.size() >= 2 && !away()) {
            const size_t first = m_chains.size();
            StrokeSubpath(m_dash.data(), m_dash.size());
            if (eachDash) {
                box();
                const double e = m_half;
                const QRect pixels(QPoint(int(std::floor(x0 - e)), int(std::floor(y0 - e))),
                                   QPoint(int(std::floor(x1 + e)), int(std::floor(y1 + e))));
                m_dashRuns.push_back({pixels, {first, m_chains.size()}});
            }
        }
        m_dash.clear();
    };
    // Points that are not finite are passed over, as the dasher does.
    size_t from = 0;
    while (from < count && !(std::isfinite(p[from].x()) && std::isfinite(p[from].y()))) ++from;
    if (from >= count) return;
    moveTo = p[from];
    for (size_t i = from + 1; i < count; ++i) {
        if (!(std::isfinite(p[i].x()) && std::isfinite(p[i].y()))) continue;
        const QPointF a = p[from], b = p[i];
        from = i;
        const double elen = std::hypot(b.x() - a.x(), b.y() - a.y());
        const double estop = estart + elen;
        bool done = pos >= estop;
        while (!done) {
            const bool hasOffset = doffset > 0, even = (idash & 1) == 0;
            const double dpos = pos + m_dashes[idash] - doffset - estart;
            QPointF p2;
            if (dpos > elen) {
                doffset = m_dashes[idash] - (dpos - elen);
                pos = estop;
                done = true;
                p2 = b;
            } else {
                const double t = dpos / elen;
                p2 = QPointF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t);
                pos = dpos + estart;
                done = pos >= estop;
                if (++idash >= dashCount) idash = 0;
                doffset = 0;
            }
            if (even) {
                if (!hasOffset || !hasMoveTo) {
                    flush();
                    m_dash.push_back(moveTo);
                    hasMoveTo = true;
                }
                m_dash.push_back(p2);
            }
            moveTo = p2;
        }
        estart = estop;
    }
    flush();
    if (eachDash) FillDashes();
    else Fill();
}

}  // namespace linestyle
