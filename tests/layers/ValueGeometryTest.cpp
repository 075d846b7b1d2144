// Geometry values: builders, extent, length, area and containment (against GEOS and PROJ's geod),
// transforms and edits.
#include "foundation/error/GisError.h"
#include "layers/Value.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"
#include "ValueGeosSupport.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds geometry values and compares what they measure with numbers worked by hand and with two
// independent references: GEOS for plane areas and containment, and the geod program for lengths
// on a sphere of radius kR. Most tests refill one CValue again and again, so each build must
// replace the former content, its projection included. In the primitives passed to Make, 1 is a
// point, 2 a polyline and 4 a polygon. Text layout goes through a renderer that only counts and
// sets a predictable box, which shows whether an operation laid its texts out.
constexpr double kR = 6378137.0;
constexpr double kPi = std::numbers::pi;

using namespace valuetest;

// Lays texts out as a box of one unit per line right of the anchor; counts its calls.
class CCountingRenderer : public CVectorRenderer {
public:
    // Tests compare this count before and after an operation to tell whether it laid the text out
    // at all.
    int m_calls = 0;
    // When set, it is returned in place of a layout. The call is still counted, and the text's box
    // stays as it was.
    CGisError* m_fail = nullptr;
    CGisError* CalcTextPrimitive(CTextPrimitive* text) override
    {
        ++m_calls;
        if (m_fail) return m_fail;
        text->m_x1 = text->m_anchor.x;
        text->m_y1 = text->m_anchor.y;
        // The width is the number of lines, so an anchor at x 10 with two lines ends at 12, which
        // TextObjects checks.
        text->m_x2 = text->m_anchor.x + text->m_lines.GetSize();
        text->m_y2 = text->m_anchor.y + 1;
        return nullptr;
    }
};

class ValueGeometryTest : public ::testing::Test {
protected:
    void SetUp() override { CGisError::SetConsoleDescriptor(-1); }
    // The descriptor is set through a static function and outlives the fixture, so standard output
    // is put back for the tests that follow.
    void TearDown() override { CGisError::SetConsoleDescriptor(STDOUT_FILENO); }

    // GEOS geometries made through this context belong to the test that makes them and must be
    // destroyed with the same context, unless a collection has taken them over.
    CGeos m_geos;
};

TEST_F(ValueGeometryTest, BuildersMakeTheirRings)
{
    CValue v;
    ASSERT_EQ(v.objCreateRect(0, 0, 2, 1, nullptr), nullptr);
    ASSERT_EQ(v.GetType(), EXPR_TERM_OBJECT);
    ASSERT_EQ(v.objGetCountPrimitives(), 1);
    const CVectorPrimitive* p = v.objGetPrimitive(0);
    EXPECT_EQ(p->m_type, CVectorPrimitive::TYPE_POLYGON);
    // The closing point is not stored: a rectangle is one part of four points, and the edge back
    // to the first is implied.
    ASSERT_EQ(p->m_partSizes, std::vector<int32_t>{4});
    // The ring starts at the lower left corner and goes up first, so it runs clockwise with y
    // pointing up.
    const double want[4][2] = {{0, 0}, {0, 1}, {2, 1}, {2, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p->m_points[size_t(i)].x, want[i][0]);
        EXPECT_EQ(p->m_points[size_t(i)].y, want[i][1]);
    }
    EXPECT_EQ(v.objGetArea(), 2);
    EXPECT_EQ(v.objGetPrimitive(1), nullptr);

    ASSERT_EQ(v.objCreateCircle(0, 0, 1, 4, nullptr), nullptr);
    // The pointer is fetched again after each build, since the one from before may refer to a
    // primitive that has been replaced.
    p = v.objGetPrimitive(0);
    // The circle starts at the top and also runs clockwise. The tolerance is for sines and cosines
    // that miss 0 by about 1e-16.
    const double circle[4][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
    ASSERT_EQ(p->GetPointCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p->m_points[size_t(i)].x, circle[i][0], 1e-15);
        EXPECT_NEAR(p->m_points[size_t(i)].y, circle[i][1], 1e-15);
    }

    const CGeoProjectionNamed geo = Geographic();
    ASSERT_EQ(v.objCreatePoint(5, 6, 7, 2, &geo), nullptr);
    p = v.objGetPrimitive(0);
    EXPECT_EQ(p->m_type, CVectorPrimitive::TYPE_POINT);
    EXPECT_EQ(p->GetPartCount(), 0);
    // A point primitive holds its place and a second point whose distance from it acts as a
    // radius, as the extent test shows. The two 7s differ in origin: x is 5 + 2, while z is the
    // third argument.
    ASSERT_EQ(p->GetPointCount(), 2);
    EXPECT_EQ(p->m_points[1].x, 7);
    EXPECT_EQ(p->m_points[1].z, 7);
    EXPECT_EQ(v.objGetProjection()->m_type, CGeoProjection::eGeographic);
    EXPECT_EQ(v.objGetProjection()->GetName(), QStringLiteral("WGS 84"));

    // A wrong contour type leaves the value as it was.
    const CVectorPoint pts[2] = {{0, 0, 0, 0}, {1, 1, 0, 0}};
    CGisError* e = v.objCreateContour(pts, 2, CVectorPrimitive::TYPE_POINT, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objCreateContour, incorect type"));
    // The point built above is still there, so the type is checked before the old content is
    // dropped.
    EXPECT_EQ(v.objGetType(), CVectorPrimitive::TYPE_POINT);
    ASSERT_EQ(v.objCreateContour(pts, 2, CVectorPrimitive::TYPE_POLYLINE, nullptr), nullptr);
    EXPECT_EQ(v.objGetType(), CVectorPrimitive::TYPE_POLYLINE);
    // A null projection gives the value one of type eNone; the geographic one of the earlier point
    // is not carried over.
    EXPECT_EQ(v.objGetProjection()->m_type, CGeoProjection::eNone);

    CVectorObjectStyle style;
    style.m_lineColor1 = 0xFF123456;
    ASSERT_EQ(v.objCreateEmptyPrimitives(3, nullptr, &style), nullptr);
    EXPECT_EQ(v.objGetCountPrimitives(), 3);
    EXPECT_EQ(v.objGetType(), 0);
    EXPECT_EQ(v.objGetStyle()->m_lineColor1, 0xFF123456u);

    // A value that is no object answers with zeros and nulls, so callers may ask without checking
    // its type first.
    CValue text;
    text.Init(QStringLiteral("x"));
    EXPECT_EQ(text.objGetType(), 0);
    EXPECT_EQ(text.objGetCountPrimitives(), 0);
    EXPECT_EQ(text.objGetProjection(), nullptr);
    EXPECT_EQ(text.objGetStyle(), nullptr);
    EXPECT_EQ(text.objGetArea(), 0);
    EXPECT_EQ(text.objGetLen(), 0);
}

TEST_F(ValueGeometryTest, PlaneAreasAndLengths)
{
    CValue v;
    Make(v, {Prim(4, {Square(0, 0, 10), Square(4, 4, 2)})});
    // The outer square has 100 and the inner one, of side 2, takes away 4.
    EXPECT_EQ(v.objGetArea(), 96);
    // Holes subtract whichever ring comes first.
    Make(v, {Prim(4, {Square(4, 4, 2), Square(0, 0, 10)})});
    EXPECT_EQ(v.objGetArea(), 96);
    // An island in the hole adds again; a second primitive adds on its own.
    Make(v, {Prim(4, {Square(4.5, 4.5, 1), Square(4, 4, 2), Square(0, 0, 10)}), Prim(4, {Square(20, 0, 3)})});
    // The depth of nesting sets the sign: the ring of side 1 lies in two others and adds, the one
    // of side 2 lies in one and subtracts. That gives 97, plus 9 for the separate square.
    EXPECT_EQ(v.objGetArea(), 100 - 4 + 1 + 9);
    // All its points on the other's border: the edge midpoints decide (the lower half is inside).
    Make(v, {Prim(4, {Square(0, 0, 10), {{0, 0, 0, 0}, {0, 5, 0, 0}, {10, 5, 0, 0}, {10, 0, 0, 0}}})});
    // The second ring's corners all lie on the border of the first, so they decide nothing; the
    // midpoint (5, 5) of its upper edge is inside. It is a hole, and 100 - 50 remains.
    EXPECT_EQ(v.objGetArea(), 50);
    // A ring lying wholly on another (midpoints too) is a hole of it, and so the other of it.
    Make(v, {Prim(4, {Square(0, 0, 10),
                      {{0, 0, 0, 0}, {0, 5, 0, 0}, {0, 10, 0, 0}, {10, 10, 0, 0}, {10, 0, 0, 0}}})});
    // Each ring counts as a hole of the other, so both areas of 100 are subtracted. Callers can
    // thus meet a negative area.
    EXPECT_EQ(v.objGetArea(), -200);
    // Rings of fewer than three points have no area; other primitives none either.
    Make(v, {Prim(4, {{{0, 0, 0, 0}, {5, 5, 0, 0}}}), Prim(2, {Square(0, 0, 1)}), Prim(4, {})});
    EXPECT_EQ(v.objGetArea(), 0);

    Make(v, {Prim(4, {Square(0, 0, 1)})});
    // The same four points measure 4 as a polygon, which closes, and 3 as a polyline, which does
    // not.
    EXPECT_EQ(v.objGetLen(), 4);
    Make(v, {Prim(2, {Square(0, 0, 1)})});
    EXPECT_EQ(v.objGetLen(), 3);
    // Every part counts; points and texts do not.
    Make(v, {Prim(2, {Square(0, 0, 1), {{0, 0, 0, 0}, {3, 4, 0, 0}}}), Prim(1, {{{0, 0, 0, 0}, {9, 9, 0, 0}}})});
    // 3 for the open square and 5 for the segment to (3, 4).
    EXPECT_EQ(v.objGetLen(), 8);
}

// Areas against GEOS: nested rings (holes, islands in holes, several shells) written in one
// primitive in random order with random start points, near 7.4e6 too.
TEST_F(ValueGeometryTest, AreasAgreeWithGeos)
{
    // The fixed seed gives the same rings on every run, so a failing trial can be repeated.
    std::mt19937 rng(7);
    // The jitter only shrinks a radius, which keeps rings apart. With at least 12 points the shell
    // comes no nearer its centre than 0.9 * 100 * cos(15°), about 87, while the first hole reaches
    // 40 + 30 = 70.
    std::uniform_real_distribution<double> jitter(0.9, 1.0);
    auto circle = [&](double cx, double cy, double r, int n) {
        Ring ring;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * kPi * i / n;
            const double rr = r * jitter(rng);
            ring.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a), 0, 0});
        }
        // Direction and start point are varied because the area must depend on neither.
        if (rng() & 1) std::reverse(ring.begin(), ring.end());
        std::rotate(ring.begin(), ring.begin() + long(rng() % ring.size()), ring.end());
        return ring;
    };
    // Near 7.4e6 the products of raw coordinates are about 5.5e13, where neighbouring doubles lie
    // about 0.008 apart. The tolerance is only some 1e-5, so an area summed from such products
    // would not pass.
    for (const double origin : {0.0, 7.4e6}) {
        for (int trial = 0; trial < 40; ++trial) {
            const int n = 12 + int(rng() % 30);  // inscribed rings stay clear of each other
            // Shell of radius 100 with two holes; an island in the first hole with its own hole.
            const Ring shell = circle(origin, origin, 100, n);
            const Ring hole1 = circle(origin - 40, origin, 30, n + 1);
            const Ring hole2 = circle(origin + 45, origin + 10, 20, 5);
            const Ring island = circle(origin - 40, origin, 20, n + 2);
            const Ring islandHole = circle(origin - 40, origin, 5, 3);
            const Ring far = circle(origin + 300, origin, 50, n);
            std::vector<Ring> rings = {shell, hole1, hole2, island, islandHole, far};
            // Shuffling forces the nesting to be found from the shapes, not from the order of the
            // parts.
            std::shuffle(rings.begin(), rings.end(), rng);
            CValue v;
            Make(v, {Prim(4, rings)});

            // GEOS is told the nesting outright: the island is a polygon of its own, not a part of
            // the shell with holes.
            GEOSGeometry* parts[3] = {m_geos.Polygon(shell, {hole1, hole2}), m_geos.Polygon(island, {islandHole}),
                                      m_geos.Polygon(far, {})};
            GEOSGeometry* multi = GEOSGeom_createCollection_r(m_geos.ctx(), GEOS_MULTIPOLYGON, parts, 3);
            double want = 0;
            ASSERT_EQ(GEOSArea_r(m_geos.ctx(), multi, &want), 1);
            // The collection has taken over its three parts, so destroying it frees them too;
            // freeing them separately would do so twice.
            GEOSGeom_destroy_r(m_geos.ctx(), multi);
            EXPECT_NEAR(v.objGetArea(), want, std::abs(want) * 1e-9) << "origin " << origin << " trial " << trial;
        }
    }
}

TEST_F(ValueGeometryTest, ContainmentAgreesWithGeos)
{
    // A shell with a slanted edge and a hole; points on vertices, on edges, inside, outside, in
    // the hole. Coordinates are exact so that both sides decide the same.
    const Ring shell = {{0, 0, 0, 0}, {0, 8, 0, 0}, {6, 8, 0, 0}, {10, 4, 0, 0}, {10, 0, 0, 0}};
    const Ring hole = {{2, 2, 0, 0}, {4, 2, 0, 0}, {4, 4, 0, 0}, {2, 4, 0, 0}};
    CValue v;
    Make(v, {Prim(4, {shell, hole})});
    GEOSGeometry* poly = m_geos.Polygon(shell, {hole});
    // The slanted edge is x + y = 14, so (8, 6), (7, 7) and (7.5, 6.5) lie on it and (8, 7) is
    // just outside. (3, 2), (4, 3) and (2, 3) lie on the hole's edges. Halves are exact in binary,
    // so no rounding moves a point off its edge.
    const double points[][2] = {{0, 0}, {6, 8},  {8, 6},  {10, 2}, {5, 0},   {3, 2},  {4, 3},  {3, 3},
                                {1, 1}, {9, 1},  {9, 6},  {11, 4}, {-1, 4},  {0, 4},  {7, 7},  {5, 8},
                                {8, 7}, {3, 5},  {2, 3},  {5, 5},  {10, 10}, {7.5, 6.5}, {4, 8.5}, {3.5, 3.5}};
    for (const auto& xy : points) {
        GEOSGeometry* pt = GEOSGeom_createPointFromXY_r(m_geos.ctx(), xy[0], xy[1]);
        // GEOSContains is false for a point on the boundary, so the first test leaves only true
        // inner points. What still intersects is on the border, that of the hole included.
        const int want = GEOSContains_r(m_geos.ctx(), poly, pt) ? POINT_INSIDE
                         : GEOSIntersects_r(m_geos.ctx(), poly, pt) ? POINT_ON_BORDER
                                                              : POINT_OUTSIDE;
        GEOSGeom_destroy_r(m_geos.ctx(), pt);
        EXPECT_EQ(v.IsContainsPoint(xy[0], xy[1]), want) << xy[0] << " " << xy[1];
    }
    GEOSGeom_destroy_r(m_geos.ctx(), poly);

    // A polyline first decides 0; a polygon after an outside one still counts; no object is 3.
    Make(v, {Prim(2, {Square(0, 0, 1)}), Prim(4, {Square(0, 0, 10)})});
    // Primitives are taken in order, and the polyline ends the search although the polygon after
    // it holds the point.
    EXPECT_EQ(v.IsContainsPoint(5, 5), POINT_NOT_POLYGON);
    Make(v, {Prim(4, {Square(20, 20, 1)}), Prim(4, {Square(0, 0, 10)}), Prim(2, {Square(0, 0, 1)})});
    // The first polygon does not hold the point, the second does, and the polyline at the end is
    // not reached. For (50, 50) both polygons fail and the polyline decides.
    EXPECT_EQ(v.IsContainsPoint(5, 5), POINT_INSIDE);
    EXPECT_EQ(v.IsContainsPoint(10, 5), POINT_ON_BORDER);
    EXPECT_EQ(v.IsContainsPoint(50, 50), POINT_NOT_POLYGON);
    Make(v, {Prim(4, {Square(0, 0, 10)})});
    EXPECT_EQ(v.IsContainsPoint(50, 50), POINT_OUTSIDE);
    EXPECT_EQ(CValue::IsContainsPoint(0, 0, nullptr), POINT_OUTSIDE);
    CValue none;
    EXPECT_EQ(none.IsContainsPoint(0, 0), POINT_OUTSIDE);
}

// Distances of PROJ's geod on the sphere of the value's radius.
std::vector<double> GeodDistances(const std::vector<std::array<double, 4>>& segments)
{
    // mkstemp writes the final name over the X's, so this must be an array and not a pointer to a
    // literal.
    char name[] = "/tmp/velta_geod_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    FILE* in = fdopen(fd, "w");
    // The segments hold longitude first while geod reads latitude first, hence the swapped
    // indices. 17 digits carry a double through text unchanged.
    for (const auto& s : segments) std::fprintf(in, "%.17g %.17g %.17g %.17g\n", s[1], s[0], s[3], s[2]);
    // The file must be closed before geod starts, or the last lines could still be in the buffer.
    // This closes the descriptor as well.
    std::fclose(in);
    const std::string command =
        std::string("geod +a=6378137 +b=6378137 -I -f \"%.17g\" -F \"%.17g\" < ") + name;
    FILE* out = popen(command.c_str(), "r");
    std::vector<double> result;
    double az1, az2, d;
    while (out && std::fscanf(out, "%lf %lf %lf", &az1, &az2, &d) == 3) result.push_back(d);
    if (out) pclose(out);
    unlink(name);
    // Failure to run geod or to read its output shortens the list; the caller's check of sizes
    // then stops the test.
    return result;
}

TEST_F(ValueGeometryTest, GeographicLengthsAgreeWithGeod)
{
    const CGeoProjectionNamed geo = Geographic();
    CValue v;
    Make(v, {Prim(2, {{{0, 0, 0, 0}, {1, 0, 0, 0}}})}, &geo);
    // One degree along the equator is the radius times pi / 180, about 111319.49 m.
    EXPECT_NEAR(v.objGetLen(), kR * kPi / 180, 1e-12 * kR);

    // lon1, lat1, lon2, lat2: segments from 1 m to thousands of km, and 1 cm ones.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-85, 85), unit(0, 1);
    std::vector<std::array<double, 4>> segments, shortOnes;
    for (int i = 0; i < 300; ++i) {
        const double x = lon(rng), y = lat(rng);
        const double scale = std::pow(10.0, -4 + 6 * unit(rng));  // degrees: a few metres to 10000 km
        const double dx = scale * (0.5 + unit(rng)) * ((rng() & 1) ? 1 : -1);
        const double dy = scale * (0.5 + unit(rng)) * ((rng() & 1) ? 0.5 : -0.5);
        // The latitude step is at least 0.25e-4 degrees, about 2.8 m, so no segment falls under
        // the 1 m asserted below. Clamping keeps the ends off the poles, and longitudes may run
        // past 180.
        segments.push_back({x, y, x + dx, std::clamp(y + dy, -89.0, 89.0)});
    }
    for (int i = 0; i < 100; ++i) {
        const double x = lon(rng), y = lat(rng);
        const double a = 2 * kPi * unit(rng);
        const double dy = 0.01 / kR * std::sin(a) * 180 / kPi;
        // A degree of longitude shrinks with the cosine of the latitude; dividing by it keeps the
        // step 1 cm on the ground.
        const double dx = 0.01 / kR * std::cos(a) * 180 / kPi / std::cos(y * kPi / 180);
        shortOnes.push_back({x, y, x + dx, y + dy});
    }
    const std::vector<double> want = GeodDistances(segments);
    const std::vector<double> wantShort = GeodDistances(shortOnes);
    ASSERT_EQ(want.size(), segments.size());
    ASSERT_EQ(wantShort.size(), shortOnes.size());
    auto length = [&](const std::array<double, 4>& s) {
        Make(v, {Prim(2, {{{s[0], s[1], 0, 0}, {s[2], s[3], 0, 0}}})}, &geo);
        return v.objGetLen();
    };
    for (size_t i = 0; i < segments.size(); ++i) {
        ASSERT_GE(want[i], 1.0);
        EXPECT_NEAR(length(segments[i]), want[i], want[i] * 1e-9) << i;
    }
    // At 1 cm the angle is about 1.6e-9 and its cosine rounds to 1, so a length taken from an arc
    // cosine would be 0. Hence the short segments have a set and an absolute tolerance of their
    // own.
    for (size_t i = 0; i < shortOnes.size(); ++i) EXPECT_NEAR(length(shortOnes[i]), wantShort[i], 1e-8) << i;
    // Repeated points measure exactly 0 (a polygon closes on itself).
    EXPECT_EQ(length({37.5, 55.75, 37.5, 55.75}), 0);
    Make(v, {Prim(4, {{{37.5, 55.75, 0, 0}, {37.5, 55.75, 0, 0}, {37.5, 55.75, 0, 0}}})}, &geo);
    EXPECT_EQ(v.objGetLen(), 0);
}

TEST_F(ValueGeometryTest, GeographicAreas)
{
    const CGeoProjectionNamed geo = Geographic();
    auto band = [](double l1, double p1, double l2, double p2) {
        // The exact area between two meridians and two parallels. For the first box it is about
        // 1.239e10 square metres.
        return kR * kR * (l2 - l1) * kPi / 180 * (std::sin(p2 * kPi / 180) - std::sin(p1 * kPi / 180));
    };
    // The third box goes all round the globe, so its edges span 360 degrees and must not be taken
    // for the short way, which has no width. The last lies south of the equator.
    const double boxes[][4] = {{0, 0, 1, 1}, {37, 55, 38, 56}, {-180, -80, 180, 80}, {10, -60, 10.5, -59.5}};
    CValue v;
    for (const auto& b : boxes) {
        ASSERT_EQ(v.objCreateRect(b[0], b[1], b[2], b[3], &geo), nullptr);
        const double want = band(b[0], b[1], b[2], b[3]);
        EXPECT_NEAR(v.objGetArea(), want, want * 1e-12) << b[0] << " " << b[1];
    }
    // A hole subtracts.
    Ring outer = Square(30, 50, 2), inner = Square(30.5, 50.5, 1);
    Make(v, {Prim(4, {outer, inner})}, &geo);
    const double want = band(30, 50, 32, 52) - band(30.5, 50.5, 31.5, 51.5);
    EXPECT_NEAR(v.objGetArea(), want, want * 1e-12);
    CValue number;
    number.Init(5.0);
    EXPECT_EQ(number.objGetArea(), 0);
}

TEST_F(ValueGeometryTest, ExtentStartsFromTheFirstPointFound)
{
    CValue v;
    Make(v, {Prim(1, {{{5, 5, 0, 0}, {7, 5, 0, 0}}})});
    // Points made by objCreatePoint have no parts either, so the extent must come from the points
    // themselves. The second point is 2 away, which gives 5 - 2 and 5 + 2 on both axes.
    v.objGetPrimitive(0)->m_partSizes.clear();
    // These start values are wider than any result here, so they would survive if the search took
    // them as its first extent.
    C2DPoint min{-100, -100}, max{100, 100};
    ASSERT_TRUE(v.objGetMinMax(&min, &max));
    EXPECT_EQ(min.x, 3);
    EXPECT_EQ(min.y, 3);
    EXPECT_EQ(max.x, 7);
    EXPECT_EQ(max.y, 7);

    // An empty first primitive and a text box: the caller's values do not count.
    CVectorPrimitive text;
    text.InitializeForText();
    text.m_textPart->m_x1 = 40, text.m_textPart->m_y1 = 41, text.m_textPart->m_x2 = 42, text.m_textPart->m_y2 = 43;
    Make(v, {CVectorPrimitive(), Prim(2, {{{10, 20, 0, 0}, {12, 18, 0, 0}}}), text});
    min = {-100, -100}, max = {100, 100};
    ASSERT_TRUE(v.objGetMinMax(&min, &max));
    // The minimum comes from the line and the maximum from the text's box, so both kinds are
    // merged.
    EXPECT_EQ(min.x, 10);
    EXPECT_EQ(min.y, 18);
    EXPECT_EQ(max.x, 42);
    EXPECT_EQ(max.y, 43);

    Make(v, {CVectorPrimitive()});
    // With no point to start from, the result is false and there is no extent to use.
    EXPECT_FALSE(v.objGetMinMax(&min, &max));
    CValue none;
    EXPECT_FALSE(none.objGetMinMax(&min, &max));
}

TEST_F(ValueGeometryTest, EditsAndTheirErrors)
{
    CValue v;
    Make(v, {Prim(4, {Square(0, 0, 1)})});
    CGisError* e = v.objDeletePrimitive(5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::DeletePrimitive, invalid index"));
    ASSERT_EQ(v.objDeletePrimitive(0), nullptr);
    // Removing the last primitive makes the whole value null instead of an object without
    // primitives, so the same call then fails.
    EXPECT_TRUE(v.IsNull());
    EXPECT_NE(v.objDeletePrimitive(0), nullptr);

    Make(v, {Prim(2, {Square(0, 0, 1)}), Prim(4, {Square(5, 5, 1)}), Prim(1, {{{0, 0, 0, 0}, {1, 0, 0, 0}}})});
    ASSERT_EQ(v.objDeletePrimitive(1), nullptr);
    ASSERT_EQ(v.objGetCountPrimitives(), 2);
    // Later primitives move down by one, so indices kept from before a removal no longer fit.
    EXPECT_EQ(v.objGetPrimitive(1)->m_type, CVectorPrimitive::TYPE_POINT);

    // Frames: only polygons get one, and an existing frame is kept.
    Make(v, {Prim(2, {Square(0, 0, 1)}), Prim(4, {Square(5, 5, 1)})});
    e = v.objCreateFramePrimitive(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objCreateFramePrimitive, primitive must be a POLYGON"));
    EXPECT_NE(v.objCreateFramePrimitive(2), nullptr);
    ASSERT_EQ(v.objCreateFramePrimitive(1), nullptr);
    CFramePrimitive* frame = v.objGetPrimitive(1)->GetFramePrimitive();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->m_point2.x, 0);
    // The 9 marks this frame: a second call that made a new one would bring back 0.
    frame->m_point2.x = 9;
    ASSERT_EQ(v.objCreateFramePrimitive(1), nullptr);
    EXPECT_EQ(v.objGetPrimitive(1)->GetFramePrimitive()->m_point2.x, 9);
    CValue none;
    e = none.objCreateFramePrimitive(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objCreateFramePrimitive, value must be objects"));

    // Inside points.
    CVectorPoint inside;
    e = none.objGetInsidePoint(&inside);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objGetInsidePoint, incorect object type"));
    Make(v, {Prim(2, {Square(0, 0, 1)})});
    e = v.objGetInsidePoint(&inside);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objGetInsidePoint, need a polygon"));
    // The hole leaves a band 1 wide, so the centre (5, 5) is no answer. The polyline before the
    // polygon has to be skipped.
    Make(v, {Prim(2, {Square(0, 0, 1)}), Prim(4, {Square(0, 0, 10), Square(1, 1, 8)})});
    ASSERT_EQ(v.objGetInsidePoint(&inside), nullptr);
    EXPECT_EQ(v.IsContainsPoint(inside.x, inside.y), POINT_NOT_POLYGON);
    CVectorObject only;
    // Asked of the whole value, the polyline comes first and hides the polygon. A copy of the
    // polygon in an object of its own lets the point be checked.
    only.m_primitives = {*v.objGetPrimitive(1)};
    EXPECT_EQ(CValue::IsContainsPoint(inside.x, inside.y, &only), POINT_INSIDE);
}

TEST_F(ValueGeometryTest, TextObjects)
{
    CCountingRenderer renderer;
    CValue::SCreateTextStruct params;
    params.m_template.m_anchor = CVectorPoint{10, 20, 3, 77};
    params.m_template.m_direction = CVectorPoint{11, 20, 0, 0};
    params.m_template.m_textFlags = TEXT_FLAG_BOLD | TEXT_FLAG_NO_LAYOUT;
    params.m_template.m_fontFace = QStringLiteral("Liberation Serif");
    params.m_template.m_fillColor = 0xFF00FF00;
    // Empty lines at the start, in the middle and at the end are all dropped, which leaves two.
    params.m_text = QStringLiteral("\nA\n\nB\n");
    params.m_renderer = &renderer;
    params.m_projection = Geographic();
    const CValue::SCreateTextStruct copy = params;  // copies every field
    CValue v;
    ASSERT_EQ(v.objCreateText(&copy), nullptr);
    const CTextPrimitive* t = v.objGetPrimitive(0)->m_textPart.get();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->m_lines.GetSize(), 2);
    EXPECT_EQ(t->m_lines[0]->m_text, QStringLiteral("A"));
    EXPECT_EQ(t->m_lines[1]->m_text, QStringLiteral("B"));
    EXPECT_EQ(t->m_direction.x, 11);
    EXPECT_EQ(t->m_textFlags, TEXT_FLAG_BOLD | TEXT_FLAG_NO_LAYOUT);
    EXPECT_EQ(t->m_fontFace, QStringLiteral("Liberation Serif"));
    EXPECT_EQ(t->m_fillColor, 0xFF00FF00u);
    EXPECT_EQ(renderer.m_calls, 1);
    EXPECT_EQ(t->m_x2, 12);
    EXPECT_EQ(v.objGetProjection()->m_type, CGeoProjection::eGeographic);

    // The direction point from distance and angle keeps the anchor's z and value.
    params.m_angleFlag = true;
    params.m_distance = 2;
    params.m_angle = 90;
    params.m_renderer = nullptr;
    ASSERT_EQ(v.objCreateText(&params), nullptr);
    t = v.objGetPrimitive(0)->m_textPart.get();
    // The angle is in degrees from the x axis towards y: distance 2 at 90 gives (10, 20 + 2), and
    // the template's direction point (11, 20) is not used. The cosine of 90 degrees is not exactly
    // 0, hence the tolerance on x.
    EXPECT_NEAR(t->m_direction.x, 10, 1e-15);
    EXPECT_EQ(t->m_direction.y, 22);
    EXPECT_EQ(t->m_direction.z, 3);
    EXPECT_EQ(t->m_direction.value, 77);
    EXPECT_EQ(t->m_x2, 0);  // not laid out
    EXPECT_EQ(renderer.m_calls, 1);

    // A layout error leaves the value null.
    params.m_renderer = &renderer;
    renderer.m_fail = CGisError::Error(9, u"layout failed");
    // The renderer's own error object is passed on, not a new one. The text from the call before
    // is gone too.
    EXPECT_EQ(v.objCreateText(&params), renderer.m_fail);
    EXPECT_TRUE(v.IsNull());
}

TEST_F(ValueGeometryTest, AffineTransforms)
{
    CVectorPrimitive text;
    text.InitializeForText();
    text.m_textPart->m_anchor = CVectorPoint{1, 2, 0, 0};
    text.m_textPart->m_direction = CVectorPoint{2, 2, 0, 0};
    text.m_textPart->AddTextLine(QStringLiteral("A"));
    CValue v;
    Make(v, {Prim(2, {{{1, 2, 5, 42}, {3, 4, 6, 43}}}), text});
    // For (1, 2) this gives 2 + 2 + 10 = 14 and -1 + 6 + 20 = 25; for (3, 4) it gives 20 and 29.
    // Only x and y take part; z and the value stay.
    const CValue::SAffineTransformation t{2, 1, 10, -1, 3, 20};  // (2x + y + 10, -x + 3y + 20)

    // Without a renderer the text stays as it is.
    CValue plain(v);
    plain.objAffineTransformation(&t, nullptr);
    const CVectorPrimitive* line = plain.objGetPrimitive(0);
    EXPECT_EQ(line->m_points[0].x, 14);
    EXPECT_EQ(line->m_points[0].y, 25);
    EXPECT_EQ(line->m_points[0].z, 5);
    EXPECT_EQ(line->m_points[0].value, 42);
    EXPECT_EQ(line->m_points[1].x, 20);
    EXPECT_EQ(line->m_points[1].y, 29);
    EXPECT_EQ(plain.objGetPrimitive(1)->m_textPart->m_anchor.x, 1);

    CCountingRenderer renderer;
    v.objAffineTransformation(&t, &renderer);
    const CTextPrimitive* moved = v.objGetPrimitive(1)->m_textPart.get();
    EXPECT_EQ(moved->m_anchor.x, 14);
    EXPECT_EQ(moved->m_anchor.y, 25);
    // The direction is moved as a point, shift included: (2, 2) goes to 4 + 2 + 10 = 16 and -2 + 6
    // + 20 = 24.
    EXPECT_EQ(moved->m_direction.x, 16);
    EXPECT_EQ(moved->m_direction.y, 24);
    EXPECT_EQ(renderer.m_calls, 1);
    EXPECT_EQ(moved->m_x1, 14);  // laid out again at the new place
}

TEST_F(ValueGeometryTest, Reprojection)
{
    const CGeoProjectionNamed geo = Geographic();
    CVectorPrimitive text;
    text.InitializeForText();
    text.m_textPart->m_anchor = CVectorPoint{30, 60, 0, 0};
    text.m_textPart->m_direction = CVectorPoint{30.1, 60, 0, 0};
    // A mark that any layout would overwrite, to show below that none took place.
    text.m_textPart->m_x2 = 123;
    CValue v;
    Make(v, {Prim(2, {{{30, 60, 0, 5}, {31, 61, 0, 6}}}), text}, &geo);
    CCountingRenderer renderer;

    // Into its own system (another name): nothing changes, not even the layout.
    CGeoProjectionNamed same = geo;
    same.SetName(QStringLiteral("other name"));
    ASSERT_EQ(v.objReproject(&same, &renderer), nullptr);
    EXPECT_EQ(renderer.m_calls, 0);
    // Systems are compared without their names, and when they are equal the value keeps its old
    // name too.
    EXPECT_EQ(v.objGetProjection()->GetName(), QStringLiteral("WGS 84"));
    EXPECT_EQ(v.objGetPrimitive(0)->m_points[0].x, 30);
    EXPECT_EQ(v.objGetPrimitive(1)->m_textPart->m_x2, 123);

    // Into spherical Mercator: the closed form, values kept, texts laid out again.
    CGeoProjectionNamed mercator;
    mercator.m_type = CGeoProjection::eSphericalMercator;
    mercator.SetName(QStringLiteral("Pseudo-Mercator"));
    ASSERT_EQ(v.objReproject(&mercator, &renderer), nullptr);
    const CVectorPoint& p = v.objGetPrimitive(0)->m_points[1];
    EXPECT_NEAR(p.x, 31 * kPi * kR / 180, 1e-6);
    // 61 * pi / 360 is half the latitude in radians, as the Mercator formula asks.
    EXPECT_NEAR(p.y, std::log(std::tan(kPi / 4 + 61 * kPi / 360)) * kR, 1e-6);
    EXPECT_EQ(p.value, 6);
    EXPECT_EQ(renderer.m_calls, 1);
    EXPECT_EQ(v.objGetProjection()->m_type, CGeoProjection::eSphericalMercator);
    EXPECT_EQ(v.objGetProjection()->GetName(), QStringLiteral("Pseudo-Mercator"));

    // A changed system alone touches no coordinate.
    v.objChangeProjection(&geo);
    EXPECT_EQ(v.objGetProjection()->m_type, CGeoProjection::eGeographic);
    // x is still in metres although the value now calls itself geographic; objReproject is the one
    // that converts.
    EXPECT_NEAR(v.objGetPrimitive(0)->m_points[1].x, 31 * kPi * kR / 180, 1e-6);
    CValue none;
    // Nothing to convert is no error: a null value stays null.
    EXPECT_EQ(none.objReproject(&mercator, nullptr), nullptr);
    EXPECT_TRUE(none.IsNull());
}

}  // namespace
