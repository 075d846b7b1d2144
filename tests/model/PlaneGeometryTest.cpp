/*
 * Checks the plane geometry helpers in two ways: tables with answers worked out by hand, and
 * random segments compared with GEOS, to which the points go as WKT text. The distance and
 * intersection functions return a result and also write points through reference parameters, so
 * the tests check that both agree. Rectangles, vectors and matrices have hand-made cases alone.
 * The random generators have fixed seeds, so a failure comes back on the next run.
 */
#include "GeosOracle.h"
#include "model/geometry/DRect.h"
#include "model/geometry/Matrix3x3.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/geometry/Vector2d.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string PointWkt(const C2DPoint& p)
{
    // 17 significant digits bring a double back unchanged, so GEOS works on the same coordinates.
    return Wkt("POINT (%.17g %.17g)", p.x, p.y);
}
std::string SegmentWkt(const C2DPoint& a, const C2DPoint& b)
{
    return Wkt("LINESTRING (%.17g %.17g, %.17g %.17g)", a.x, a.y, b.x, b.y);
}

}  // namespace

TEST(PlaneGeometry, VectorAngleTable)
{
    struct {
        double dx, dy, angle;
    } const cases[] = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, c_gisPi / 2}, {-1, 0, c_gisPi}, {0, -1, 3 * c_gisPi / 2},
        {1, -1, 7 * c_gisPi / 4}, {-1, 1, 3 * c_gisPi / 4}, {-1, -1, 5 * c_gisPi / 4},
    };
    for (const auto& c : cases) {
        // The angle lies in [0, 2 pi): straight down is 3 pi / 2, not -pi / 2, and the zero vector
        // gets 0 by convention.
        const double a = GetVectorAngle(c.dx, c.dy);
        EXPECT_NEAR(a, c.angle, 1e-12) << c.dx << "," << c.dy;
        EXPECT_GE(a, 0);
        EXPECT_LT(a, c_gis2Pi);
        EXPECT_EQ(CVector2d(c.dx, c.dy).GetAngle(), a);
    }
    // Measured across the zero direction: 0.2, not 2 pi - 0.2.
    EXPECT_NEAR(GetAngleDifference(0.1, c_gis2Pi - 0.1), 0.2, 1e-12);
    EXPECT_NEAR(GetAngleDifference(3, 1), 2, 1e-12);
}

TEST(PlaneGeometry, PointToSegmentAgainstGeos)
{
    CGeosOracle geos;
    struct {
        C2DPoint a, b, p, q;
    } const cases[] = {
        {{0, 0}, {10, 0}, {5, 3}, {5, 0}},      // foot inside
        {{0, 0}, {10, 0}, {-3, 4}, {0, 0}},     // before a
        {{0, 0}, {10, 0}, {13, -4}, {10, 0}},   // after b
        {{0, 0}, {10, 0}, {5, -20}, {5, 0}},    // below, foot inside
        {{2, 2}, {2, 2}, {5, 6}, {2, 2}},       // a == b
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},       // everything in one point
        {{-1, 0}, {1, 0}, {0, 0}, {0, 0}},      // p on the segment
        {{0, 0}, {4, 4}, {4, 0}, {2, 2}},
    };
    for (const auto& c : cases) {
        C2DPoint q;
        const double d = GetDistPointToLine(c.a, c.b, c.p, q);
        EXPECT_DOUBLE_EQ(q.x, c.q.x);
        EXPECT_DOUBLE_EQ(q.y, c.q.y);
        // A linestring of two equal points is not a valid geometry, so a == b goes to GEOS as a
        // point.
        const std::string seg = c.a.x == c.b.x && c.a.y == c.b.y ? PointWkt(c.a) : SegmentWkt(c.a, c.b);
        EXPECT_NEAR(d, geos.Distance(PointWkt(c.p), seg), 1e-12);
    }
    // Far from a long segment with the foot inside: the foot, not an end.
    C2DPoint q;
    // 1e300 squared overflows to infinity, so comparing squared distances to the ends would settle
    // nothing. The projection stays finite: (0.5 * 1 + 1e300 * 0) / 1 = 0.5.
    GetDistPointToLine({0, 0}, {1, 0}, {0.5, 1e300}, q);
    EXPECT_DOUBLE_EQ(q.x, 0.5);
}

TEST(PlaneGeometry, PointToSegmentRandomAgainstGeos)
{
    CGeosOracle geos;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-100, 100);
    for (int i = 0; i < 500; ++i) {
        const C2DPoint a{u(rng), u(rng)}, b{u(rng), u(rng)}, p{u(rng), u(rng)};
        C2DPoint q;
        const double d = GetDistPointToLine(a, b, p, q);
        EXPECT_NEAR(d, geos.Distance(PointWkt(p), SegmentWkt(a, b)), 1e-9);
        // Ties the two outputs together: q has to lie at the returned distance from p.
        EXPECT_NEAR(GetVectorLength(p, q), d, 1e-9);
    }
}

TEST(PlaneGeometry, DistanceBetweenSegments)
{
    CGeosOracle geos;
    C2DPoint q1, q2;
    // Crossing in their middles: end points only, so positive (GEOS says 0).
    const double crossing = GetDistBetweenLines({-1, 0}, {1, 0}, {0, -1}, {0, 1}, q1, q2);
    // Each of the four end points is 1 from the other segment. A caller who needs 0 for crossing
    // segments has to test for the crossing first.
    EXPECT_DOUBLE_EQ(crossing, 1);
    EXPECT_EQ(geos.Distance(SegmentWkt({-1, 0}, {1, 0}), SegmentWkt({0, -1}, {0, 1})), 0);
    // Disjoint segments: the end-point rule gives the true distance.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-50, 50);
    int checked = 0;
    for (int i = 0; i < 400; ++i) {
        const C2DPoint a{u(rng), u(rng)}, b{u(rng), u(rng)}, c{u(rng), u(rng)}, d{u(rng), u(rng)};
        if (geos.Intersects(SegmentWkt(a, b), SegmentWkt(c, d))) continue;
        const double dist = GetDistBetweenLines(a, b, c, d, q1, q2);
        EXPECT_NEAR(dist, geos.Distance(SegmentWkt(a, b), SegmentWkt(c, d)), 1e-9);
        EXPECT_NEAR(GetVectorLength(q1, q2), dist, 1e-9);
        ++checked;
    }
    // Keeps the test from passing with nearly every pair skipped as crossing.
    EXPECT_GT(checked, 100);
    // Ties keep the first candidate: c's foot on a-b.
    GetDistBetweenLines({0, 0}, {10, 0}, {2, 1}, {8, 1}, q1, q2);
    // c = (2, 1) and d = (8, 1) both lie 1 above a-b. q1 is on the first segment and q2 on the
    // second.
    EXPECT_DOUBLE_EQ(q1.x, 2);
    EXPECT_DOUBLE_EQ(q2.x, 2);
}

TEST(PlaneGeometry, LinesIntersection)
{
    CGeosOracle geos;
    C2DPoint p{-7, -7};
    // Meeting only when extended.
    EXPECT_FALSE(GetLinesIntersection({0, 0}, {1, 0}, {3, -1}, {3, 1}, true, p));
    EXPECT_DOUBLE_EQ(p.x, 3);  // written in either case
    EXPECT_TRUE(GetLinesIntersection({0, 0}, {1, 0}, {3, -1}, {3, 1}, false, p));
    EXPECT_DOUBLE_EQ(p.x, 3);
    EXPECT_DOUBLE_EQ(p.y, 0);
    // Parallel and nearly parallel: false, outputs untouched.
    p = {-7, -7};
    EXPECT_FALSE(GetLinesIntersection({0, 0}, {1, 0}, {0, 1}, {1, 1}, false, p));
    // |D| = 1e-10 against products of about 1: below 1e-9 of their sum.
    EXPECT_FALSE(GetLinesIntersection({0, 0}, {1, 1}, {0, 1}, {1, 2 + 1e-10}, false, p));
    // Covers both calls above: neither wrote to p. With 1e-8 the determinant exceeds the limit of
    // about 2e-9 (1e-9 of 1 + 1), and the lines count as meeting.
    EXPECT_EQ(p.x, -7);
    EXPECT_TRUE(GetLinesIntersection({0, 0}, {1, 1}, {0, 1}, {1, 2 + 1e-8}, false, p));
    double t = 0, uu = 0;
    ASSERT_TRUE(GetLinesIntersection({0, 0}, {4, 0}, {1, -1}, {1, 3}, p, t, uu));
    // t and uu are fractions along the first and second segment: they meet in (1, 0), which is 1
    // of 4 along each.
    EXPECT_DOUBLE_EQ(t, 0.25);
    EXPECT_DOUBLE_EQ(uu, 0.25);
    // Segments-only form against GEOS on random segments (touching cases excluded by the random data).
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int i = 0; i < 500; ++i) {
        const C2DPoint a{u(rng), u(rng)}, b{u(rng), u(rng)}, c{u(rng), u(rng)}, d{u(rng), u(rng)};
        const bool ours = GetLinesIntersection(a, b, c, d, true, p);
        EXPECT_EQ(ours, geos.Intersects(SegmentWkt(a, b), SegmentWkt(c, d))) << i;
        if (ours) {
            C2DPoint q;
            EXPECT_LT(GetDistPointToLine(a, b, p, q), 1e-9);
            EXPECT_LT(GetDistPointToLine(c, d, p, q), 1e-9);
        }
    }
}

TEST(PlaneGeometry, RectAndVector)
{
    DRECT r;
    r.Init(C2DPoint{2, 3}, C2DPoint{0, 5});
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.xmax, 2);
    EXPECT_EQ(r.ymin, 3);
    EXPECT_EQ(r.ymax, 5);
    r.Resize(CVectorPoint{-1, 10, 0, 0});
    EXPECT_EQ(r.xmin, -1);
    EXPECT_EQ(r.ymax, 10);
    DRECT s{2, 4, 0, 3};  // shares only the edge x = 2 and the corner y = 3
    // Borders belong to a rectangle, so touching counts as crossing, and no tolerance widens them:
    // 2.0000001 is already outside.
    EXPECT_TRUE(r.IsCross(s));
    DRECT t{2.0000001, 4, 0, 3};
    EXPECT_FALSE(r.IsCross(t));
    EXPECT_TRUE(r.TestPoint(CVectorPoint{-1, 3, 0, 0}));
    EXPECT_TRUE(r.TestPoint(CVectorPoint{2, 10, 0, 0}));
    EXPECT_FALSE(r.TestPoint(CVectorPoint{2, 10.5, 0, 0}));
    r.Resize(DRECT{-5, 0, 0, 1});
    EXPECT_EQ(r.xmin, -5);
    EXPECT_EQ(r.ymin, 0);

    CVector2d v;
    // Length 0 can't be divided by; the vector stays zero instead of turning into NaN.
    v.Normalize();
    EXPECT_TRUE(v.IsEmpty());
    CVector2d w(C2DPoint{1, 1}, C2DPoint{4, 5});
    EXPECT_EQ(w.GetMod2(), 25);
    EXPECT_EQ(w.GetMod(), 5);
    EXPECT_EQ(w * CVector2d(1, 0), 3);
    // The z part of the cross product of (3, 4) and (1, 0): 3 * 0 - 4 * 1 = -4. The sign depends
    // on the order.
    EXPECT_EQ(w.MulVec(CVector2d(1, 0)), -4);
    w.Normalize();
    EXPECT_DOUBLE_EQ(w.x, 0.6);
    w *= 10;
    w -= CVector2d(6, 8);
    EXPECT_TRUE(w.IsEmpty());
}

TEST(PlaneGeometry, MatrixTable)
{
    CMatrix3x3 m;
    m.CreateRotateAtPointMatrix(3, -2, 1.1);
    C2DPoint p{3, -2};
    m.ProcessPoint(p);
    EXPECT_NEAR(p.x, 3, 1e-12);
    EXPECT_NEAR(p.y, -2, 1e-12);

    CMatrix3x3 r;
    r.Rotate(c_gisPi / 2);
    CVectorPoint q{1, 0, 7, 42};
    r.ProcessPoint(q);
    EXPECT_NEAR(q.x, 0, 1e-15);
    EXPECT_NEAR(q.y, 1, 1e-15);
    EXPECT_EQ(q.z, 7);
    EXPECT_EQ(q.value, 42);

    // Applying A first and B second is A x B.
    CMatrix3x3 a, b, ab;
    a.CreateTranslationMatrix(5, 1);
    b.CreateScaleAtPointMatrix(2, 3, 1, 1);
    ab = a;
    ab.Multiply(b);
    // (1, 2) moves to (6, 3), and scaling by 2 and 3 about (1, 1) gives (11, 7). Scaling first
    // would end in (6, 5).
    C2DPoint x{1, 2}, y{1, 2};
    a.ProcessPoint(x);
    b.ProcessPoint(x);
    ab.ProcessPoint(y);
    EXPECT_DOUBLE_EQ(x.x, y.x);
    EXPECT_DOUBLE_EQ(x.y, y.y);
    // Translate appends by adding to the translation.
    CMatrix3x3 t = b;
    t.Translate(1, 2);
    EXPECT_EQ(t.m20, b.m20 + 1);
    EXPECT_EQ(t.m21, b.m21 + 2);
    // RotateAtPoint and ScaleAtPoint append after the current transform.
    CMatrix3x3 c = a;
    c.ScaleAtPoint(2, 3, 1, 1);
    EXPECT_DOUBLE_EQ(c.m20, ab.m20);
    EXPECT_DOUBLE_EQ(c.m21, ab.m21);

    // Inverse round trip, and a singular matrix stays as it was.
    CMatrix3x3 inv = ab;
    ASSERT_TRUE(inv.Invert());
    inv.ProcessPoint(y);
    EXPECT_NEAR(y.x, 1, 1e-12);
    EXPECT_NEAR(y.y, 2, 1e-12);
    CMatrix3x3 s;
    // Determinant 1 * 4 - 2 * 2 = 0. The comparison is by bytes, so it also covers the members not
    // set here.
    s.m00 = 1;
    s.m01 = 2;
    s.m10 = 2;
    s.m11 = 4;
    s.m20 = 9;
    s.m21 = 8;
    const CMatrix3x3 before = s;
    EXPECT_FALSE(s.Invert());
    EXPECT_EQ(0, std::memcmp(&s, &before, sizeof s));
}
