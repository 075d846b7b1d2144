// Map-to-screen transforms: view, displacement matrix, thinning and clipping of parts, and the
// reprojecting transformer's screen path.
#include "model/proj/VectorTransformer.h"

#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"
#include "model/primitives/VectorPrimitive.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

// Owns the point and part buffers that the transformers under test share. Transformers are locals
// of a test body, so they are gone before TearDown looks at the counts.
class TransformerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The creator's reference is implicit: the count stays 0 and one Release frees them.
        m_points = new CGrowBuffer(4096, 0);
        m_parts = new CGrowBuffer(1024, 0);
    }
    void TearDown() override
    {
        // The counts must be read before Release, which frees the buffers.
        EXPECT_EQ(m_points->GetRefCount(), 0) << "every transformer releases its buffers";
        EXPECT_EQ(m_parts->GetRefCount(), 0) << "every transformer releases its buffers";
        m_points->Release();
        m_parts->Release();
    }
    CGrowBuffer* m_points = nullptr;
    CGrowBuffer* m_parts = nullptr;
};

// Fills the fields directly and does not check the sizes against the points, which lets a test
// build a primitive whose parts claim too much. The types used below are 1 for points, 2 for lines
// and 4 for polygons.
CVectorPrimitive Prim(int type, std::vector<int32_t> sizes, std::vector<CVectorPoint> points)
{
    CVectorPrimitive p;
    p.m_type = type;
    p.m_partSizes = std::move(sizes);
    p.m_points = std::move(points);
    return p;
}

}  // namespace

TEST_F(TransformerTest, ViewPositionBothWays)
{
    CVectorTransformer t(m_points, m_parts);
    // The constructor takes a reference of its own on top of the implicit one.
    EXPECT_EQ(m_points->GetRefCount(), 1);
    // The view is the map position of the screen's top left corner plus a scale. Screen y grows
    // downwards, so (101, 199) becomes ((101 - 100) * 2, (200 - 199) * 2) = (2, 2).
    t.SetViewPosition(100, 200, 2);
    CVectorPoint p{101, 199, 7, 3};
    C2DPointF s;
    t.MapToScreen(&p, &s);
    EXPECT_EQ(s.x, 2);
    EXPECT_EQ(s.y, 2);
    C2DPoint sd;
    t.MapToScreenD(&p, &sd);
    EXPECT_EQ(sd.x, 2);
    EXPECT_EQ(sd.y, 2);
    CVectorPoint m{0, 0, 9, 0};
    t.ScreenToMap(&s, &m);
    EXPECT_EQ(m.x, 101);
    EXPECT_EQ(m.y, 199);
    EXPECT_EQ(m.z, 9) << "z is not written";
    // Without displacement the screen matrix equals the plain transform.
    t.MapToScreenWithDispD(&p, &sd);
    EXPECT_EQ(sd.x, 2);
    EXPECT_EQ(sd.y, 2);
    // Halves go to the even neighbour.
    t.SetViewPosition(0, 0, 1);
    POINT ip;
    // Values too large for a 32-bit coordinate stop at its limits instead of wrapping round.
    for (auto [x, want] : {std::pair{2.5, 2}, {3.5, 4}, {-2.5, -2}, {1e20, INT32_MAX}, {-1e20, INT32_MIN}}) {
        CVectorPoint q{x, 0, 0, 0};
        t.MapToScreenWithDispI(&q, &ip);
        EXPECT_EQ(ip.x, want) << x;
    }
    CVectorPoint q{2.5, -0.5, 0, 0};
    t.MapToScreenI(&q, &ip, false);
    EXPECT_EQ(ip.x, 2);
    // The y axis is flipped first, so -0.5 becomes 0.5 and then rounds to the even 0.
    EXPECT_EQ(ip.y, 0);
}

TEST_F(TransformerTest, DisplacementMovesScalesAndRotates)
{
    CVectorTransformer t(m_points, m_parts);
    t.SetViewPosition(1000, 5000, 0.5);
    const C2DPoint p1{100, 100}, p2{150, 80}, p3{230, 20};
    CVectorPoint m2, m3;
    // Map positions are taken before any displacement is set, so they can serve as fixed inputs
    // further down.
    t.ScreenToMapD(&p2, &m2);
    t.ScreenToMapD(&p3, &m3);

    // Moving: everything shifts by the screen difference.
    t.SetSourceDisplacement(&p1, &p2);
    C2DPoint s;
    CVectorPoint any{1234, 4321, 0, 0};
    C2DPoint plain;
    t.MapToScreenD(&any, &plain);
    t.MapToScreenWithDispD(&any, &s);
    EXPECT_NEAR(s.x, plain.x + 50, 1e-9);
    EXPECT_NEAR(s.y, plain.y - 20, 1e-9);
    EXPECT_EQ(t.GetDispMatrix().m00, 1);
    // The matrix works in map units: 50 pixels at scale 0.5 are 100 units. The 20 pixels upwards
    // become +40, because map y grows the other way.
    EXPECT_NEAR(t.GetDispMatrix().m20, 100, 1e-9);
    EXPECT_NEAR(t.GetDispMatrix().m21, 40, 1e-9);

    // Sizing about p1 takes p2 to p3.
    t.ResetDisplacement();
    // Seen from p1, p2 is at (50, -20) and p3 at (130, -80), so x grows by 2.6 and y by 4. The two
    // factors are independent.
    t.SetSourceSizing(&p1, &p2, &p3);
    t.MapToScreenWithDispD(&m2, &s);
    EXPECT_NEAR(s.x, p3.x, 1e-9);
    EXPECT_NEAR(s.y, p3.y, 1e-9);
    // Kept as a copy, since GetDispMatrix returns the rotation alone once one is set.
    const CMatrix3x3 sizing = t.GetDispMatrix();

    // Rotation after sizing: the matrix is the rotation alone, the screen applies both.
    const C2DPoint r2{110, 100}, r3{100, 110};  // a quarter turn on the screen
    t.SetSourceRotation(&p1, &r2, &r3);
    const CMatrix3x3 rot = t.GetDispMatrix();
    EXPECT_NEAR(rot.m00, 0, 1e-12);
    EXPECT_NEAR(rot.m01, -1, 1e-12);
    CVectorPoint q{1100, 4900, 0, 0};
    CVectorPoint both = q;
    // Rotation goes first and sizing second. With unequal x and y factors, the other order would
    // give a different point.
    rot.ProcessPoint(both);
    sizing.ProcessPoint(both);
    C2DPoint want;
    t.MapToScreenD(&both, &want);
    t.MapToScreenWithDispD(&q, &s);
    EXPECT_NEAR(s.x, want.x, 1e-7);
    EXPECT_NEAR(s.y, want.y, 1e-7);

    // The rotation turns the direction of r2 into that of r3.
    t.ResetDisplacement();
    // r2 and r3 are both 10 pixels from p1, so turning the direction also brings r2 exactly onto
    // r3.
    t.SetSourceRotation(&p1, &r2, &r3);
    CVectorPoint mr2;
    t.ScreenToMapD(&r2, &mr2);
    t.MapToScreenWithDispD(&mr2, &s);
    EXPECT_NEAR(s.x, r3.x, 1e-9);
    EXPECT_NEAR(s.y, r3.y, 1e-9);

    // Sizing with p2 on the vertical through p1 changes nothing.
    t.ResetDisplacement();
    // p1 and v2 share x = 100, so the x factor would need a division by zero. The sizing is then
    // ignored altogether: y stays unscaled too, although its own factor could be worked out.
    const C2DPoint v2{100, 300};
    t.SetSourceSizing(&p1, &v2, &p3);
    EXPECT_EQ(t.GetDispMatrix().m00, 1);
    t.MapToScreenWithDispD(&any, &s);
    EXPECT_NEAR(s.x, plain.x, 1e-9);
    EXPECT_NEAR(s.y, plain.y, 1e-9);
}

TEST_F(TransformerTest, ThinningDropsSubPixelParts)
{
    CVectorTransformer t(m_points, m_parts);
    t.SetMinimalDistance(1);
    // Corners of the clipping box in screen coordinates, left bottom and right top. With y
    // pointing down, the bottom has the larger y.
    const C2DPointF lo{-10000, 10000}, hi{10000, -10000};
    const std::vector<CVectorPoint> line = {{0, 0, 0, 0}, {0.5, 0.9, 0, 0}, {-1, 1, 0, 0}, {0.2, -0.3, 0, 0}};
    const int sizes[] = {4};
    C2DPointF* pts = nullptr;
    int* parts = nullptr;
    int total = -1;
    const CVectorPrimitive prim_line_sizes = Prim(2, {sizes, sizes + std::size(sizes)}, line);
    // A point must be more than the distance away to be kept, so (-1, 1), exactly 1 off, goes too.
    // One point is left, which makes no line, and the part is dropped.
    EXPECT_EQ(t.TransformPrimitive(&prim_line_sizes, &pts, &parts, &lo, &hi, &total, false), 0);
    EXPECT_EQ(total, 0);

    // Points further than the distance in x or y are kept; the test is against the last kept one.
    const std::vector<CVectorPoint> line2 = {{0, 0, 0, 0}, {1.5, 0, 0, 0}, {2, 0, 0, 0}, {2.6, 0, 0, 0}, {2.6, 5, 0, 0}};
    const int sizes2[] = {5};
    const CVectorPrimitive prim_line2_sizes2 = Prim(2, {sizes2, sizes2 + std::size(sizes2)}, line2);
    EXPECT_EQ(t.TransformPrimitive(&prim_line2_sizes2, &pts, &parts, &lo, &hi, &total, false), 1);
    // From 1.5, the point at 2 is just 0.5 away and goes. 2.6 is then measured from 1.5, not from
    // 2, and at 1.1 it stays.
    ASSERT_EQ(total, 4);
    EXPECT_EQ(parts[0], 4);
    EXPECT_EQ(pts[1].x, 1.5f);
    EXPECT_EQ(pts[2].x, 2.6f);
    EXPECT_EQ(pts[3].y, -5.f);

    // With distance 0 only exact repeats go.
    t.SetMinimalDistance(0);
    const std::vector<CVectorPoint> rep = {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1.001, 0, 0}};
    const int sizes3[] = {3};
    const CVectorPrimitive prim_rep_sizes3 = Prim(2, {sizes3, sizes3 + std::size(sizes3)}, rep);
    EXPECT_EQ(t.TransformPrimitive(&prim_rep_sizes3, &pts, &parts, &lo, &hi, &total, false), 1);
    EXPECT_EQ(total, 2);

    // Part sizes that claim more points than the primitive holds stop at its last point.
    const CVectorPrimitive broken = Prim(2, {2, 9, 4}, line2);
    // The first part takes two points, the second claims nine but gets the remaining three, and
    // the third finds nothing left and is not counted.
    EXPECT_EQ(t.TransformPrimitive(&broken, &pts, &parts, &lo, &hi, &total, false), 2);
    EXPECT_EQ(parts[1], 3);
}

TEST_F(TransformerTest, PolygonRingsCloseAndBridge)
{
    CVectorTransformer t(m_points, m_parts);
    const C2DPointF lo{-1000, 1000}, hi{1000, -1000};
    const std::vector<CVectorPoint> rings = {
        {0, 0, 0, 0},   {10, 0, 0, 0},  {10, 10, 0, 0},   // ring 1
        {20, 0, 0, 0},  {30, 0, 0, 0},  {30, 10, 0, 0},   // ring 2
        {40, 0, 0, 0},  {50, 0, 0, 0},  {50, 10, 0, 0},   // ring 3
    };
    const int sizes[] = {3, 3, 3};
    C2DPointF* pts = nullptr;
    int* parts = nullptr;
    int total = 0;
    const CVectorPrimitive prim_rings_sizes = Prim(4, {sizes, sizes + std::size(sizes)}, rings);
    ASSERT_EQ(t.TransformPrimitive(&prim_rings_sizes, &pts, &parts, &lo, &hi, &total, true), 3);
    EXPECT_EQ(parts[0], 4);
    EXPECT_EQ(parts[1], 4);
    EXPECT_EQ(parts[2], 4);
    // Three closed rings make 12 points and the bridge adds one, which no part size includes. Read
    // as a single outline, the path runs 0, 20, 40 and back over 20 to 0, so the joining lines
    // cover each other and enclose no area.
    ASSERT_EQ(total, 13);
    EXPECT_EQ(pts[3].x, pts[0].x) << "ring closed";
    EXPECT_EQ(pts[11].x, 40) << "third ring closed";
    EXPECT_EQ(pts[12].x, 20) << "bridge back through the second ring's first point";

    // Four rings: bridges through the third and then the second ring.
    const std::vector<CVectorPoint> four = {
        {0, 0, 0, 0},  {1, 0, 0, 0},  {1, 1, 0, 0},  {10, 0, 0, 0}, {11, 0, 0, 0}, {11, 1, 0, 0},
        {20, 0, 0, 0}, {21, 0, 0, 0}, {21, 1, 0, 0}, {30, 0, 0, 0}, {31, 0, 0, 0}, {31, 1, 0, 0},
    };
    const int sizes4[] = {3, 3, 3, 3};
    const CVectorPrimitive prim_four_sizes4 = Prim(4, {sizes4, sizes4 + std::size(sizes4)}, four);
    ASSERT_EQ(t.TransformPrimitive(&prim_four_sizes4, &pts, &parts, &lo, &hi, &total, true), 4);
    // Four rings of four points and two bridges: 16 + 2 = 18. The way back visits the first points
    // of the inner rings in reverse order.
    ASSERT_EQ(total, 18);
    EXPECT_EQ(pts[16].x, 20);
    EXPECT_EQ(pts[17].x, 10);

    // Without closing: open rings, no bridge; degenerate rings and rings outside the box dropped.
    const std::vector<CVectorPoint> mixed = {
        {0, 0, 0, 0},    {10, 0, 0, 0},    {10, 10, 0, 0},                   // kept
        {5, 5, 0, 0},    {5, 5, 0, 0},     {5, 5, 0, 0},                     // one point left
        {2000, 0, 0, 0}, {2010, 0, 0, 0},  {2010, 10, 0, 0},                 // right of the box
        {0, 2000, 0, 0}, {10, 2000, 0, 0}, {10, 2010, 0, 0},                 // above (screen y < top)
        {990, 0, 0, 0},  {1010, 0, 0, 0},  {1010, 10, 0, 0},                 // straddles: kept
    };
    const int sizes5[] = {3, 3, 3, 3, 3, 0};
    const CVectorPrimitive prim_mixed_sizes5 = Prim(4, {sizes5, sizes5 + std::size(sizes5)}, mixed);
    // Kept parts are packed together, so output part 1 comes from the fifth input ring. The box
    // test works on whole parts: the straddling ring keeps its points at x = 1010.
    ASSERT_EQ(t.TransformPrimitive(&prim_mixed_sizes5, &pts, &parts, &lo, &hi, &total, false), 2);
    EXPECT_EQ(parts[0], 3);
    EXPECT_EQ(parts[1], 3);
    EXPECT_EQ(total, 6);
    EXPECT_EQ(pts[3].x, 990);

    // Points are dropped only by the box.
    const std::vector<CVectorPoint> dots = {{5, 5, 0, 0}, {5000, 5, 0, 0}};
    const int sizes6[] = {1, 1};
    const CVectorPrimitive prim_dots_sizes6 = Prim(1, {sizes6, sizes6 + std::size(sizes6)}, dots);
    // A single point is a complete part for this type, so it is not dropped as a one-point line
    // would be, and the closing flag adds nothing to it.
    ASSERT_EQ(t.TransformPrimitive(&prim_dots_sizes6, &pts, &parts, &lo, &hi, &total, true), 1);
    EXPECT_EQ(total, 1);
}

TEST_F(TransformerTest, IntegerPartsAndSelectiveDisplacement)
{
    CVectorTransformer t(m_points, m_parts);
    t.SetViewPosition(0, 100, 1);
    const C2DPoint from{0, 0}, to{10, 20};
    t.SetSourceDisplacement(&from, &to);
    const std::vector<CVectorPoint> line = {{0, 0, 0, 0}, {0.4, 0, 0, 0}, {3, 4, 0, 0}};
    const int sizes[] = {3};
    const C2DPointF lo{-1000, 1000}, hi{1000, -1000};
    POINT* pts = nullptr;
    int* parts = nullptr;
    int total = 0;
    const CVectorPrimitive prim_line_sizes = Prim(2, {sizes, sizes + std::size(sizes)}, line);
    // Repeats are removed after rounding. The second point lands at 10.4 and rounds to 10, the
    // same pixel as the first, while (3, 4) goes to (3 + 10, 96 + 20).
    ASSERT_EQ(t.TransformPrimitiveWithDisp(&prim_line_sizes, &pts, &parts, &lo, &hi, &total, false), 1);
    ASSERT_EQ(total, 2) << "0.4 rounds onto the first point";
    EXPECT_EQ(pts[0].x, 10);
    EXPECT_EQ(pts[0].y, 120);
    EXPECT_EQ(pts[1].x, 13);
    EXPECT_EQ(pts[1].y, 116);

    // The last argument is a bit mask over these flags: 1 and 3 contain bit 1 and move, 0 does
    // not. No thinning happens in this form, so output indices match input indices and the flags
    // stay aligned with the points.
    const int flags[] = {1, 0, 3};
    const CVectorPrimitive asIs = Prim(2, {3}, line);
    ASSERT_TRUE(t.TransformPrimitiveAsIsWithSelectiveDisp(&asIs, &pts, flags, 1));
    EXPECT_EQ(pts[0].x, 10);
    EXPECT_EQ(pts[1].x, 0);
    EXPECT_EQ(pts[1].y, 100);
    EXPECT_EQ(pts[2].x, 13);
    // Too few flags for the points is an error reported by exception, not a partial result.
    EXPECT_THROW(t.TransformPrimitiveAsIsWithSelectiveDisp(&asIs, &pts, std::span(flags, 2), 1),
                 std::invalid_argument);
}

TEST_F(TransformerTest, ReprojectingScreenPath)
{
    CVectorTransformerAdvanced t(m_points, m_parts);
    // Already non-linear before any systems are set, so callers cannot treat it as a plain scale
    // and shift.
    EXPECT_FALSE(t.IsTransformationLinear());
    EXPECT_EQ(t.GetSourceCS()->m_type, 0);
    CGeoProjectionNamed geo, sm;
    geo.InitFromEPSG(4326);
    sm.InitFromEPSG(3857);
    ASSERT_EQ(t.SetSourceCS(&geo), nullptr);
    ASSERT_EQ(t.SetDestanationCS(&sm), nullptr);
    t.SetViewPosition(1000000, 16000000, 0.001);
    CVectorPoint p{10, 80, 0, 0}, merc;
    t.TransformPoint(&p, &merc, 0);
    C2DPoint s;
    t.MapToScreenD(&p, &s);
    // Reprojection comes first and the view is applied to the result, so the view position is in
    // Mercator metres. The point lands near (113, 461).
    EXPECT_NEAR(s.x, (merc.x - 1000000) * 0.001, 1e-9);
    EXPECT_NEAR(s.y, (16000000 - merc.y) * 0.001, 1e-9);
    CVectorPoint back{0, 0, 5, 0};
    t.ScreenToMapD(&s, &back);
    EXPECT_NEAR(back.x, 10, 1e-9);
    EXPECT_NEAR(back.y, 80, 1e-9);
    // z is written here, unlike in the plain transformer's ScreenToMap above, which leaves it
    // alone.
    EXPECT_EQ(back.z, 0);

    // The displacement works in the source system (degrees here).
    const C2DPoint a{0, 0};
    CVectorPoint ma;
    t.ScreenToMapD(&a, &ma);
    // Moves the screen corner onto s. The shift is held in degrees, and Mercator stretches with
    // latitude, so the check uses the very point the shift was taken from. s is overwritten below,
    // which is why the expected values are worked out from merc again.
    t.SetSourceDisplacement(&a, &s);
    CVectorPoint shifted = ma;
    t.MapToScreenWithDispD(&shifted, &s);
    EXPECT_NEAR(s.x, (merc.x - 1000000) * 0.001, 1e-6);
    EXPECT_NEAR(s.y, (16000000 - merc.y) * 0.001, 1e-6);

    // Integer screen points of the reprojecting form round value + 0.5, halves to even.
    CVectorTransformerAdvanced plain(m_points, m_parts);
    // With the extra 0.5, 2.2 becomes 2.7 and gives 3, where the plain transformer would round to
    // 2. 1.0 and 2.0 become 1.5 and 2.5, which both go to 2. y is passed as -x so that the flipped
    // axis gives the same result.
    for (auto [x, want] : {std::pair{2.2, 3}, {1.0, 2}, {2.0, 2}, {-0.6, 0}}) {
        CVectorPoint q{x, -x, 0, 0};
        POINT ip;
        plain.MapToScreenWithDispI(&q, &ip);
        EXPECT_EQ(ip.x, want) << x;
        EXPECT_EQ(ip.y, want) << x;
    }

    // Invalid systems are refused and the stored one stays.
    CGeoProjection bad;
    bad.m_type = 3;
    bad.m_ellipsoid = 'Z';
    CGisError* err = t.SetSourceCS(&bad);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->m_code, 1002);
    // The ellipsoid letter is reported as its character code, 90 for 'Z'. Source and destination
    // differ in the method name within the text.
    EXPECT_EQ(err->m_text, QStringLiteral("CVectorTransformerAdvanced::SetSourceCS, type: 3, ellipsoid: 90"));
    // The refused system must leave no trace: the check comes before the stored one is replaced.
    EXPECT_EQ(*t.GetSourceCS(), geo);
    err = t.SetDestanationCS(&bad);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->m_text, QStringLiteral("CVectorTransformerAdvanced::SetDestanationCS, type: 3, ellipsoid: 90"));
    EXPECT_EQ(*t.GetDestinationCS(), sm);
}
