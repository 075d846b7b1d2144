/*
 * Checks the vector primitive's geometry, storage and conversions against hand-worked tables and
 * against GEOS as an independent reference. One helper builds primitives from lists of points, and
 * two others print the same lists as WKT, so both sides of a GEOS comparison start from identical
 * coordinates. Polygon rings are held open, without a repeated first point, whereas their WKT form
 * repeats it. The random cases use fixed generator seeds, so a failure comes back on the next run.
 * The tests share constant rings but no changing state, so their order does not matter.
 */
#include "GeosOracle.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/primitives/VectorPrimitive.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

namespace {

// z and the value word default to 0, so two points built from the same x and y also match bit for
// bit, which the closing-point conversions depend on.
CVectorPoint P(double x, double y, double z = 0, int64_t v = 0)
{
    return CVectorPoint{x, y, z, v};
}

// A primitive from rings (or lines) of points.
CVectorPrimitive Make(int32_t type, const std::vector<std::vector<CVectorPoint>>& parts)
{
    CVectorPrimitive p;
    // Starts with no points and no parts, so an empty list yields a primitive with neither; the
    // point-type tests use it that way.
    p.Initialize(type, 0, 0);
    for (const auto& part : parts) {
        // AddPart makes room and returns the index of the part's first point, so the points can be
        // written only after it. For c_square followed by c_hole it returns 0 and then 4.
        const int first = p.AddPart(int(part.size()));
        for (size_t i = 0; i < part.size(); ++i) p.m_points[size_t(first) + i] = part[i];
    }
    return p;
}

// Repeats the first point at the end because WKT rings must be closed. The 17 significant digits
// bring a double back unchanged, so GEOS sees the same coordinates. The ring must not be empty,
// since ring[0] is read.
std::string RingWkt(const std::vector<CVectorPoint>& ring)
{
    std::string s = "(";
    for (const CVectorPoint& p : ring) s += Wkt("%.17g %.17g, ", p.x, p.y);
    s += Wkt("%.17g %.17g)", ring[0].x, ring[0].y);
    return s;
}

// WKT takes the first ring as the shell and the later ones as holes, so the order of the list
// matters here.
std::string PolygonWkt(const std::vector<std::vector<CVectorPoint>>& rings)
{
    std::string s = "POLYGON (";
    for (size_t i = 0; i < rings.size(); ++i) s += (i ? ", " : "") + RingWkt(rings[i]);
    return s + ")";
}

// Part sizes always add up to the point count.
void ExpectConsistent(const CVectorPrimitive& p)
{
    EXPECT_EQ(std::accumulate(p.m_partSizes.begin(), p.m_partSizes.end(), 0), p.GetPointCount());
}

// Both rings run counter-clockwise with y up. The hole therefore has to come from its being a
// second ring, as there is no opposite winding to cancel the square's.
const std::vector<CVectorPoint> c_square = {P(0, 0), P(10, 0), P(10, 10), P(0, 10)};
const std::vector<CVectorPoint> c_hole = {P(3, 3), P(7, 3), P(7, 7), P(3, 7)};

}  // namespace

TEST(VectorPrimitive, PointInSquareTable)
{
    const CVectorPrimitive sq = Make(CVectorPrimitive::TYPE_POLYGON, {c_square});
    const CVectorPrimitive holed = Make(CVectorPrimitive::TYPE_POLYGON, {c_square, c_hole});
    CGeosOracle geos;
    // Expected codes are 1 for inside, 2 for on the border and 3 for outside. Points such as (-1,
    // 10) and (11, 0) lie level with a horizontal edge but beyond it, where a ray would run along
    // that edge. The two 1e-300 rows sit a hair off an edge, so a test with any tolerance would
    // wrongly report the border.
    struct {
        double x, y;
        int square, holedSquare;
    } const cases[] = {
        {5, 5, 1, 3},    {10, 5, 2, 2},  {5, 0, 2, 2},   {0, 0, 2, 2},  {11, 5, 3, 3}, {-1, 0, 3, 3},
        {2, 2, 1, 1},    {3, 5, 1, 2},   {5, 7, 1, 2},   {7, 7, 1, 2},  {0, 10, 2, 2}, {10, 10, 2, 2},
        {5, 10, 2, 2},   {0, 5, 2, 2},   {-1, 10, 3, 3}, {11, 0, 3, 3}, {5, -1e-300, 3, 3},
        {1e-300, 5, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sq.IsPointInside(P(c.x, c.y)), c.square) << c.x << "," << c.y;
        EXPECT_EQ(holed.IsPointInside(P(c.x, c.y)), c.holedSquare) << c.x << "," << c.y;
        const std::string pt = Wkt("POINT (%.17g %.17g)", c.x, c.y);
        // GEOS is asked the same question, which checks the hand-written table as well as the
        // primitive.
        EXPECT_EQ(geos.PointPosition(pt, PolygonWkt({c_square})), c.square);
        EXPECT_EQ(geos.PointPosition(pt, PolygonWkt({c_square, c_hole})), c.holedSquare);
    }
    // Taken alone, the hole ring counts as filled, so its centre is inside although the whole
    // polygon reports outside there. Part numbers past the end or below zero give outside, as does
    // a contour of no points.
    EXPECT_EQ(holed.IsPointInsidePart(P(5, 5), 1), POINT_INSIDE);
    EXPECT_EQ(holed.IsPointInsidePart(P(5, 5), 2), POINT_OUTSIDE);
    EXPECT_EQ(holed.IsPointInsidePart(P(5, 5), -1), POINT_OUTSIDE);
    EXPECT_EQ(CVectorPrimitive::IsPointInsideContour(c_square.data(), 0, P(5, 5)), POINT_OUTSIDE);

    CVectorPrimitive empty;
    empty.Initialize(CVectorPrimitive::TYPE_POLYGON, 0, 0);
    EXPECT_EQ(empty.IsPointInside(P(0, 0)), POINT_OUTSIDE);
    const CVectorPrimitive line = Make(CVectorPrimitive::TYPE_POLYLINE, {c_square});
    // A line gets its own code instead of "outside", even when its points would enclose the query
    // point.
    EXPECT_EQ(line.IsPointInside(P(5, 5)), POINT_NOT_POLYGON);
}

TEST(VectorPrimitive, PointInRandomPolygonsAgainstGeos)
{
    // Star-shaped rings on an integer grid, so vertices and edge points are exact; the
    // query points include vertices, edge midpoints and grid points.
    CGeosOracle geos;
    std::mt19937 rng(5);
    int onBorder = 0;
    for (int iter = 0; iter < 40; ++iter) {
        // Five or more vertices at radius 20 or above keep the edges about 16 from the origin (20
        // * cos 36°), well clear of the hole's corners at about 5.7. Shell and hole therefore
        // never touch, and GEOS gets a valid polygon.
        const int n = 5 + int(rng() % 20);
        std::vector<CVectorPoint> ring;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * c_gisPi * i / n;
            const double r = 20 + double(rng() % 40);
            ring.push_back(P(std::round(r * std::cos(a)), std::round(r * std::sin(a))));
        }
        const std::vector<CVectorPoint> hole = {P(-4, -4), P(-4, 4), P(4, 4), P(4, -4)};
        const auto rings = std::vector<std::vector<CVectorPoint>>{ring, hole};
        const CVectorPrimitive poly = Make(CVectorPrimitive::TYPE_POLYGON, rings);
        const std::string wkt = PolygonWkt(rings);
        auto check = [&](double x, double y) {
            const int ours = poly.IsPointInside(P(x, y));
            // A failed ASSERT leaves just the lambda, not the test, so the loops carry on with the
            // next point.
            ASSERT_EQ(ours, geos.PointPosition(Wkt("POINT (%.17g %.17g)", x, y), wkt)) << x << "," << y;
            onBorder += ours == POINT_ON_BORDER;
        };
        for (int i = 0; i < n; ++i) {
            const CVectorPoint& a = ring[size_t(i)];
            const CVectorPoint& b = ring[size_t((i + 1) % n)];
            check(a.x, a.y);
            check((a.x + b.x) / 2, (a.y + b.y) / 2);
        }
        // The grid reaches past the largest radius of 59, so far outside points, ring interior and
        // hole are all sampled.
        for (int y = -60; y <= 60; y += 3)
            for (int x = -60; x <= 60; x += 3) check(x, y);
    }
    // Guards against a run that hardly meets the border case. Forty rings with at least five
    // vertices should give 200 or more hits from the vertices alone.
    EXPECT_GT(onBorder, 80);
}

TEST(VectorPrimitive, AreaAndOrientationAgainstGeos)
{
    CGeosOracle geos;
    std::vector<CVectorPoint> ccw = c_square;
    std::vector<CVectorPoint> cw(ccw.rbegin(), ccw.rend());
    // The area is signed: positive for counter-clockwise, negative for clockwise, and 0 for fewer
    // than three points. The orientation flag is true for clockwise, the reverse of the area's
    // sign.
    EXPECT_EQ(CVectorPrimitive::GetContourArea(ccw.data(), 4), 100);
    EXPECT_EQ(CVectorPrimitive::GetContourArea(cw.data(), 4), -100);
    EXPECT_FALSE(CVectorPrimitive::GetContourOrientation(ccw.data(), 4));
    EXPECT_TRUE(CVectorPrimitive::GetContourOrientation(cw.data(), 4));
    EXPECT_EQ(CVectorPrimitive::GetContourArea(ccw.data(), 2), 0);
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-1000, 1000);
    for (int i = 0; i < 100; ++i) {
        std::vector<CVectorPoint> ring;
        const int n = 3 + int(rng() % 50);
        for (int k = 0; k < n; ++k) {
            const double a = 2 * c_gisPi * k / n;
            const double r = 10 + std::fabs(u(rng));
            // The large offsets imitate projected map coordinates, where the products in an area
            // sum dwarf the area itself and rounding shows. Angles only increase, so the ring is
            // counter-clockwise and the signed area can be compared with the unsigned one from
            // GEOS.
            ring.push_back(P(5e5 + r * std::cos(a), 6e6 + r * std::sin(a)));
        }
        const double area = CVectorPrimitive::GetContourArea(ring.data(), n);
        const double expect = geos.Area(PolygonWkt({ring}));
        EXPECT_NEAR(area, expect, 1e-6 * expect);
        double len = 0;
        // The index wraps so that the closing edge is counted, matching RingWkt, which repeats the
        // first point in the line string.
        for (int k = 0; k < n; ++k) len += GetVectorLength(ring[size_t(k)], ring[size_t((k + 1) % n)]);
        EXPECT_NEAR(len, geos.Length(Wkt("LINESTRING %s", RingWkt(ring).c_str())), 1e-9 * len);
    }
}

TEST(VectorPrimitive, PartNavigation)
{
    CVectorPrimitive poly = Make(CVectorPrimitive::TYPE_POLYGON, {{P(0, 0), P(1, 0), P(1, 1)}, {P(5, 5), P(6, 5)}});
    // Same points and parts, different type: rings wrap round at their ends, while lines answer -1
    // there.
    CVectorPrimitive line = poly;
    line.m_type = CVectorPrimitive::TYPE_POLYLINE;
    // The part number equal to the part count is accepted as an end marker, with size 0 and start
    // 5, one past the last point. A number beyond that gives start -1, but a negative one gives
    // start 0.
    struct {
        int k, size, start;
    } const parts[] = {{-1, 0, 0}, {0, 3, 0}, {1, 2, 3}, {2, 0, 5}, {3, 0, -1}};
    for (const auto& c : parts) {
        EXPECT_EQ(poly.GetPartSize(c.k), c.size) << c.k;
        EXPECT_EQ(poly.GetPartStartPoint(c.k), c.start) << c.k;
    }
    // Neighbours stay within a part: point 2 of the first ring goes on to 0, not to 3. In the
    // two-point ring, the previous and next neighbours of point 3 are both point 4.
    struct {
        int n, part, prevPoly, nextPoly, prevLine, nextLine;
    } const points[] = {
        {-1, -1, -1, -1, -1, -1}, {0, 0, 2, 1, -1, 1}, {1, 0, 0, 2, 0, 2},
        {2, 0, 1, 0, 1, -1},      {3, 1, 4, 4, -1, 4}, {4, 1, 3, 3, 3, -1}, {5, -1, -1, -1, -1, -1},
    };
    for (const auto& c : points) {
        EXPECT_EQ(poly.GetPartNumber(c.n), c.part) << c.n;
        EXPECT_EQ(poly.GetPrevPartPoint(c.n), c.prevPoly) << c.n;
        EXPECT_EQ(poly.GetNextPartPoint(c.n), c.nextPoly) << c.n;
        EXPECT_EQ(line.GetPrevPartPoint(c.n), c.prevLine) << c.n;
        EXPECT_EQ(line.GetNextPartPoint(c.n), c.nextLine) << c.n;
    }
    EXPECT_EQ(poly.GetPointByNumber(4)->x, 6);
    EXPECT_EQ(poly.GetPointByNumber(5), nullptr);
    EXPECT_EQ(poly.GetPointByNumber(-1), nullptr);

    CVectorPrimitive text;
    text.InitializeForText();
    text.m_textPart->m_anchor = P(1, 2);
    text.m_textPart->m_direction = P(3, 2);
    // A text primitive has no ordinary points. Its anchor and direction are reached through the
    // numbers -1 and -2, and other numbers, 0 included, give null.
    EXPECT_EQ(text.GetPointByNumber(-1)->x, 1);
    EXPECT_EQ(text.GetPointByNumber(-2)->x, 3);
    EXPECT_EQ(text.GetPointByNumber(-3), nullptr);
    EXPECT_EQ(text.GetPointByNumber(0), nullptr);
}

TEST(VectorPrimitive, InitializeAndSizes)
{
    CVectorPrimitive p;
    EXPECT_EQ(p.m_type, 0);
    p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 7, 1);
    // Initialize with one part puts all the points into it, so the part added next starts at index
    // 7.
    EXPECT_EQ(p.GetPartSize(0), 7);
    ExpectConsistent(p);
    EXPECT_EQ(p.AddPart(3), 7);
    ExpectConsistent(p);
    // A point takes 32 bytes (three doubles and a 64-bit value) and a part size takes 4. Two parts
    // and ten points give 24 + 8 + 320 = 352 in memory and 344 in the file.
    EXPECT_EQ(p.GetMemorySize(), 24 + 4 * 2 + 32 * 10);
    EXPECT_EQ(p.GetFileSize(), 16 + 8 + 320);
    p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
    // Initialize replaces the old content rather than adding to it: 16 + 4 + 4 * 32 = 148. The
    // frame below adds its two points, 64 bytes, which makes 212.
    EXPECT_EQ(p.GetFileSize(), 148);
    CFramePrimitive* frame = p.InitializeForFrame();
    ASSERT_NE(frame, nullptr);
    frame->m_point2.x = 9;
    EXPECT_EQ(p.GetFramePrimitive(), frame);
    EXPECT_EQ(p.m_textPart->m_direction.x, 9);  // the frame lives in the holder's two points
    EXPECT_EQ(p.GetFileSize(), 212);
    // A second call has to clear the frame in place, because the test goes on reading through the
    // pointer from the first call.
    p.InitializeForFrame();
    EXPECT_EQ(frame->m_point2.x, 0);
    p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);  // drops the frame
    EXPECT_EQ(p.GetFramePrimitive(), nullptr);
    p.Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
    // A polyline cannot carry a frame, so callers must expect null here.
    EXPECT_EQ(p.InitializeForFrame(), nullptr);

    p.InitializeForText();
    EXPECT_EQ(p.m_type, CVectorPrimitive::TYPE_TEXT);
    EXPECT_EQ(p.GetPartCount(), 0);
    ASSERT_TRUE(p.m_textPart);
    p.m_textPart->AddTextLine(u"AB"_qs);
    EXPECT_EQ(p.GetFileSize(), 192);
    CVectorPrimitive other;
    other.m_type = 32;
    EXPECT_EQ(other.GetFileSize(), 8);
}

TEST(VectorPrimitive, CopyMoveAndCompare)
{
    CVectorPrimitive a = Make(CVectorPrimitive::TYPE_POLYGON, {c_square});
    // The frame gives the primitive separately allocated content, so the copy below must duplicate
    // it rather than share the pointer.
    a.InitializeForFrame()->m_point1.x = 4;
    CVectorPrimitive b = a;
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(b.m_textPart);
    EXPECT_NE(a.m_textPart.get(), b.m_textPart.get());
    EXPECT_EQ(b.GetFramePrimitive()->m_point1.x, 4);
    b.m_points[1].value = 1;  // bit for bit, the value word included
    EXPECT_FALSE(a == b);
    b = a;
    // -0.0 equals 0.0 as a number but differs in its sign bit, so this fails for a comparison made
    // with the doubles' own operator.
    b.m_points[1].z = -0.0;
    a.m_points[1].z = 0.0;
    EXPECT_FALSE(a == b);
    // The caller owns the object that CreateCopy returns.
    std::unique_ptr<CVectorPrimitive> c(a.CreateCopy());
    EXPECT_TRUE(*c == a);
    CVectorPrimitive d = std::move(*c);
    EXPECT_TRUE(d == a);
    // The move empties the source of both its points and its text or frame holder, leaving an
    // object that can still be queried.
    EXPECT_FALSE(c->m_textPart);
    EXPECT_EQ(c->GetPointCount(), 0);
}

TEST(VectorPrimitive, Conversions)
{
    CVectorPrimitive line = Make(CVectorPrimitive::TYPE_POLYLINE,
                                 {{P(0, 0), P(1, 0), P(1, 1), P(0, 0)}, {P(0, 0, 0, 1), P(2, 0), P(0, 0, 0, 2)}, {P(3, 3)}});
    line.ConvertToPolygon();
    EXPECT_EQ(line.m_type, CVectorPrimitive::TYPE_POLYGON);
    // The first part loses its closing repeat, 4 to 3. The second keeps all three points, because
    // its ends differ in the value word. The single point of the third goes, yet the part stays
    // with size 0, so part numbers do not shift.
    EXPECT_EQ(line.m_partSizes, (std::vector<int32_t>{3, 3, 0}));
    ExpectConsistent(line);

    const CVectorPrimitive poly = Make(CVectorPrimitive::TYPE_POLYGON, {c_square, c_hole});
    CVectorPrimitive round = poly;
    round.ConvertToPolyline();
    // Each ring gains a copy of its own first point, which moves the second part's start from 4 to
    // 5.
    EXPECT_EQ(round.m_partSizes, (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(round.m_points[4].x, 0);
    EXPECT_EQ(round.m_points[9].x, 3);
    ExpectConsistent(round);
    round.ConvertToPolygon();
    EXPECT_TRUE(round == poly);
    round.ConvertToPolygon();  // not a polyline: nothing
    EXPECT_TRUE(round == poly);

    CVectorPrimitive rev = poly;
    rev.ReversePoints();
    // Points are reversed within each part and the parts keep their order. Reversing the whole
    // array would put (3, 7) first instead of (0, 10).
    EXPECT_EQ(rev.m_points[0].x, 0);
    EXPECT_EQ(rev.m_points[0].y, 10);
    EXPECT_EQ(rev.m_points[4].x, 3);
    EXPECT_EQ(rev.m_points[4].y, 7);
    EXPECT_GT(CVectorPrimitive::GetContourArea(poly.m_points.data(), 4), 0);
    EXPECT_LT(CVectorPrimitive::GetContourArea(rev.m_points.data(), 4), 0);
}

TEST(VectorPrimitive, Orthogonalize)
{
    // A slightly skewed rectangle with a repeated point and a closing repeat.
    CVectorPrimitive p = Make(CVectorPrimitive::TYPE_POLYGON,
                              {{P(0, 0, 5, 1), P(10, 0.2), P(10, 0.2), P(10.3, 5), P(0.1, 5.2), P(0, 0, 0, 9)},
                               {P(20, 20), P(21, 20), P(21, 20)}});
    p.Orthogonalize();
    // The first ring drops from six points to four: repeats are judged by x and y alone, so the
    // closing point goes although its z and value differ from the first point's.
    ASSERT_EQ(p.m_partSizes, (std::vector<int32_t>{4, 2}));
    ExpectConsistent(p);
    const CVectorPoint* r = p.m_points.data();
    for (int i = 0; i < 4; ++i) {
        const CVectorPoint& a = r[i];
        const CVectorPoint& b = r[(i + 1) % 4];
        const CVectorPoint& c = r[(i + 2) % 4];
        // The dot product of two successive edges is 0 at a right angle. In the input, the corner
        // at (10, 0.2) gives 10 * 0.3 + 0.2 * 4.8 = 3.96, far outside the tolerance.
        const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
        EXPECT_NEAR(dot, 0, 1e-9) << "corner " << i + 1;
    }
    EXPECT_EQ(r[0].z, 5);
    EXPECT_EQ(r[0].value, 1);
    EXPECT_EQ(r[4].x, 20);  // the two-point ring is only cleaned up
}

TEST(VectorPrimitive, MinimumDistance)
{
    const CVectorPrimitive line = Make(CVectorPrimitive::TYPE_POLYLINE, {{P(0, 0, 1, 7), P(10, 0)}});
    // Starting values that no result could have, so a missed write shows up.
    int part = -5, point = -5;
    CVectorPoint nearest;
    bool on = false;
    // The result is the squared distance, 3 * 3 = 9. The flag says that the foot of the
    // perpendicular lies within the edge, and the point number is that of the edge's start. Such a
    // foot is a new point, so it does not take the vertex's z of 1.
    EXPECT_EQ(line.GetMinimumDistanceFromPoint(P(5, 3), &part, &point, &nearest, &on), 9);
    EXPECT_TRUE(on);
    EXPECT_EQ(part, 0);
    EXPECT_EQ(point, 0);
    EXPECT_EQ(nearest.x, 5);
    EXPECT_EQ(nearest.z, 0);
    // The foot falls before the start of the line, so the nearest place is the vertex: 3 * 3 + 4 *
    // 4 = 25, flag false, and the vertex is returned with its z and value.
    EXPECT_EQ(line.GetMinimumDistanceFromPoint(P(-3, 4), &part, &point, &nearest, &on), 25);
    EXPECT_FALSE(on);
    EXPECT_EQ(nearest.value, 7);
    EXPECT_EQ(nearest.z, 1);

    // The closing edge of a ring is tried first; its point number is the ring's last point.
    const CVectorPrimitive poly = Make(CVectorPrimitive::TYPE_POLYGON, {c_hole, c_square});
    EXPECT_EQ(poly.GetMinimumDistanceFromPoint(P(-2, 5), &part, &point, &nearest, &on), 4);
    EXPECT_EQ(part, 1);
    // Point numbers count within the part: this is 3, not 7 as in the whole array.
    EXPECT_EQ(point, 3);
    EXPECT_TRUE(on);
    // The corner (7, 7) is nearest, 0.25 + 0.25 = 0.5, against 6.25 for the square's edges. The
    // last two outputs may be left out.
    EXPECT_EQ(poly.GetMinimumDistanceFromPoint(P(7.5, 7.5), &part, &point), 0.5);
    EXPECT_EQ(part, 0);
    EXPECT_EQ(point, 2);

    CVectorPrimitive none = Make(CVectorPrimitive::TYPE_POLYLINE, {{P(1, 1)}});
    // One point makes no edge, so the distance stays huge and the part is set to -1. Point
    // primitives behave differently: they return 0 and leave the outputs alone.
    EXPECT_GT(none.GetMinimumDistanceFromPoint(P(0, 0), &part, &point), 1e300);
    EXPECT_EQ(part, -1);
    CVectorPrimitive pts = Make(CVectorPrimitive::TYPE_POINT, {});
    part = 4;
    EXPECT_EQ(pts.GetMinimumDistanceFromPoint(P(0, 0), &part), 0);
    EXPECT_EQ(part, 4);
}

TEST(VectorPrimitive, InternalPointIsInside)
{
    // The centre of the U's box, (5, 5), lies in its slot, so taking the middle of the bounds
    // would fail. The arrow head runs clockwise, so the result must not depend on ring direction.
    const std::vector<std::vector<std::vector<CVectorPoint>>> shapes = {
        {c_square},
        {c_square, c_hole},
        {{P(0, 0), P(10, 0), P(10, 10), P(9, 10), P(9, 1), P(1, 1), P(1, 10), P(0, 10)}},  // U shape
        {{P(0, 0), P(4, 8), P(8, 0), P(4, 3)}},  // arrow head
    };
    for (const auto& rings : shapes) {
        const CVectorPrimitive p = Make(CVectorPrimitive::TYPE_POLYGON, rings);
        // Non-zero z and value show that both are cleared, not merely left as they were.
        CVectorPoint in{-1, -1, 3, 3};
        EXPECT_EQ(p.GetInternalPoint(in), nullptr);
        EXPECT_EQ(p.IsPointInside(in), POINT_INSIDE) << in.x << "," << in.y;
        EXPECT_EQ(in.z, 0);
        EXPECT_EQ(in.value, 0);
    }
    std::mt19937 rng(13);
    for (int iter = 0; iter < 200; ++iter) {
        const int n = 3 + int(rng() % 12);
        std::vector<CVectorPoint> ring;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * c_gisPi * i / n;
            const double r = 1 + double(rng() % 9);
            ring.push_back(P(std::round(r * std::cos(a) * 3), std::round(r * std::sin(a) * 3)));
        }
        const CVectorPrimitive p = Make(CVectorPrimitive::TYPE_POLYGON, {ring});
        // Rings whose signed area is not positive after rounding to the grid are skipped, since a
        // flat ring has no interior to find.
        if (CVectorPrimitive::GetContourArea(ring.data(), n) <= 0) continue;
        CVectorPoint in;
        p.GetInternalPoint(in);
        EXPECT_EQ(p.IsPointInside(in), POINT_INSIDE) << iter;
    }
    // The square: the band is the whole square, the point its centre.
    CVectorPoint c;
    Make(CVectorPrimitive::TYPE_POLYGON, {c_square}).GetInternalPoint(c);
    EXPECT_DOUBLE_EQ(c.x, 5);
    EXPECT_DOUBLE_EQ(c.y, 5);
    // For anything but a polygon, here a line, the caller's point is left as it was.
    CVectorPoint untouched{7, 7, 0, 0};
    Make(CVectorPrimitive::TYPE_POLYLINE, {c_square}).GetInternalPoint(untouched);
    EXPECT_EQ(untouched.x, 7);
}

TEST(VectorPrimitive, PointSymbolBox)
{
    CVectorPrimitive p = Make(CVectorPrimitive::TYPE_POINT, {});
    // Symbols are stored as pairs of points, the position and then the end of a direction vector,
    // and the call takes the index of the pair's first point.
    p.m_points = {P(0, 0), P(1, 0), P(0, 0), P(1, 1)};
    C2DPoint mn, mx;
    ASSERT_TRUE(p.CalcPointMinMax(0, mn, mx, nullptr));
    EXPECT_EQ(mn.x, -1);
    EXPECT_EQ(mn.y, -1);
    EXPECT_EQ(mx.x, 1);
    EXPECT_EQ(mx.y, 1);
    // The box covers the symbol's square turned to its direction. For the vector (1, 1) and its
    // perpendicular (-1, 1), the corners reach 1 + 1 = 2 along either axis, against 1 for the
    // vector (1, 0).
    ASSERT_TRUE(p.CalcPointMinMax(2, mn, mx, nullptr));
    EXPECT_EQ(mn.x, -2);
    EXPECT_EQ(mx.y, 2);
    // Margins scale the four sides separately, in the order right, top, left, bottom: x runs from
    // 0 to 0.5 and y from -1 to 0.25.
    const SSymbolMargins m{0.5, 0.25, 0, 1};
    ASSERT_TRUE(p.CalcPointMinMax(0, mn, mx, &m));
    EXPECT_EQ(mn.x, 0);
    EXPECT_EQ(mx.x, 0.5);
    EXPECT_EQ(mn.y, -1);
    EXPECT_EQ(mx.y, 0.25);
    // Index 3 is the last point and has no partner, so it is refused like a negative index.
    EXPECT_FALSE(p.CalcPointMinMax(3, mn, mx, nullptr));
    EXPECT_FALSE(p.CalcPointMinMax(-1, mn, mx, nullptr));
}

TEST(VectorPrimitive, ShiftAndReproject)
{
    CVectorPrimitive t;
    t.InitializeForText();
    // A reference into the holder, used to the end of the test, so the calls on t must change the
    // text in place.
    CTextPrimitive& text = *t.m_textPart;
    text.m_anchor = P(1, 1, 0, 5);
    text.m_direction = P(2, 1);
    text.m_x1 = 1;
    text.m_y1 = 1;
    text.m_x2 = 3;
    text.m_y2 = 2;
    // Anchor, direction and text box all move together; shifting the anchor alone would change the
    // text's angle.
    t -= C2DPoint{1, 2};
    EXPECT_EQ(text.m_anchor.x, 0);
    EXPECT_EQ(text.m_anchor.y, -1);
    EXPECT_EQ(text.m_direction.x, 1);
    EXPECT_EQ(text.m_x2, 2);
    EXPECT_EQ(text.m_y1, -1);
    t += CVectorPoint{0, 0, 5, 0};  // no x or y offset: nothing changes
    EXPECT_EQ(text.m_anchor.z, 0);
    // z is added once there is an x or y offset, but the value word is not: it stays 5 instead of
    // becoming 8.
    t += CVectorPoint{1, 0, 5, 3};
    EXPECT_EQ(text.m_anchor.z, 5);
    EXPECT_EQ(text.m_anchor.value, 5);

    CVectorPrimitive poly = Make(CVectorPrimitive::TYPE_POLYGON, {c_square});
    poly.m_points[0].value = 11;
    poly.InitializeForFrame()->m_point1 = P(1, 1);
    // The callback writes 99 into the value, yet the stored 11 survives: positions are taken over
    // and the value word is kept.
    poly.ProcessPoints([](CVectorPoint& p) { p = CVectorPoint{p.x * 2, p.y + 1, 0, 99}; }, nullptr);
    EXPECT_EQ(poly.m_points[2].x, 20);
    EXPECT_EQ(poly.m_points[2].y, 11);
    EXPECT_EQ(poly.m_points[0].value, 11);
    EXPECT_EQ(poly.GetFramePrimitive()->m_point1.x, 1);  // the frame stays

    // Geographic WGS-84 degrees to spherical Mercator, through the reprojecting transformer.
    CGeoProjectionNamed geo, merc;
    ASSERT_TRUE(geo.InitFromEPSG(4326));
    ASSERT_TRUE(merc.InitFromEPSG(3857));
    CVectorTransformerAdvanced tr;
    ASSERT_EQ(tr.SetSourceCS(&geo), nullptr);
    ASSERT_EQ(tr.SetDestanationCS(&merc), nullptr);
    CVectorRendererGDIPlus renderer;
    text.m_anchor = P(10, 0, 0, 5);
    text.m_direction = P(10.001, 0);
    text.AddTextLine(u"Text"_qs);
    t.ProcessByTransformer(&tr, &renderer);
    EXPECT_NEAR(text.m_anchor.x, 6378137.0 * 10 * c_gisPi / 180, 1e-3);
    EXPECT_NEAR(text.m_anchor.y, 0, 1e-6);
    EXPECT_EQ(text.m_anchor.value, 5);
    // The direction point is reprojected as well, so the 0.001 degree gap becomes about 111.3
    // metres.
    EXPECT_NEAR(text.m_direction.x - text.m_anchor.x, 6378137.0 * 0.001 * c_gisPi / 180, 1e-3);
    EXPECT_EQ(text.m_x1, text.m_anchor.x);  // laid out again from the new anchor
    EXPECT_GT(text.m_x2, text.m_anchor.x);
    EXPECT_NEAR(text.m_y2, 0, 1e-6);
}
