// Geometry values: buffer, union, erase, merge, disaggregation, cutting by polylines and the simple
// conversions, with areas and piece counts from GEOS.
#include "foundation/error/GisError.h"
#include "layers/Value.h"
#include "model/objects/VectorObject.h"

#include "ValueGeosSupport.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <unistd.h>
#include <vector>

using namespace valuetest;

namespace {

constexpr double kPi = std::numbers::pi;
// The radius behind the expected Mercator numbers: a longitude in degrees becomes x = degrees *
// kPi * kR / 180, so one degree is about 111319.49 units.
constexpr double kR = 6378137.0;

// Owns the values of an array.
struct SValues {
    // These pointers are owned, so each value may stand here only once. Tests also push to the
    // list directly, and the cutting call edits it in place; whatever it holds at the end of the
    // scope is what gets deleted.
    std::vector<CValue*> list;
    ~SValues()
    {
        for (CValue* v : list) delete v;
    }
    // The value enters the list before Make fills it, so it already has an owner if Make fails. An
    // ASSERT inside Make leaves only Make, so the pointer still comes back; callers use it to set
    // a style.
    CValue* Add(std::vector<CVectorPrimitive> prims, const CGeoProjectionNamed* cs = nullptr)
    {
        list.push_back(new CValue);
        Make(*list.back(), std::move(prims), cs);
        return list.back();
    }
};

// The cutting the value operation hands to the edge-list engine, done here with GEOS: a polygon
// is split into the faces of its boundary noded with the knife that lie inside it, a polyline
// into its pieces between crossings.
const CGeos* g_geos = nullptr;
// Counts the calls of both GEOS hooks. SetUp resets it, and CuttingByPolylines compares it before
// and after a distant knife to show that the hooks were not reached.
int g_divideCalls = 0;

// Hook contract as kept here: with two or more pieces, *cut becomes true and the new primitives in
// *out belong to the caller; otherwise *cut is false and *out is untouched. Hooks are plain
// functions without a context argument, which is why the GEOS context comes from g_geos. Only the
// first part of the knife is used.
CGisError* GeosDivideRegion(CVectorPrimitive* target, CVectorPrimitive* knife, std::vector<CVectorPrimitive*>* out,
                            bool* cut)
{
    ++g_divideCalls;
    *cut = false;
    GEOSContextHandle_t c = g_geos->ctx();
    GEOSGeometry* polygon = g_geos->FromPolygon(*target);
    GEOSGeometry* boundary = GEOSBoundary_r(c, polygon);
    GEOSGeometry* line = g_geos->Ring(CGeos::Parts(*knife)[0], true);
    // Polygonize needs lines that meet only at their end points. The union of the boundary with
    // the knife splits both at each crossing, which a plain collection of the two would not do.
    GEOSGeometry* noded = GEOSUnion_r(c, boundary, line);
    const GEOSGeometry* list[] = {noded};
    GEOSGeometry* faces = GEOSPolygonize_r(c, list, 1);
    std::vector<CVectorPrimitive*> pieces;
    for (int i = 0; i < GEOSGetNumGeometries_r(c, faces); ++i) {
        const GEOSGeometry* face = GEOSGetGeometryN_r(c, faces, i);
        // A point on the surface lies inside the face even if the face is concave or has a hole,
        // where a centroid could fall outside. Testing it drops faces that are not part of the
        // polygon: a hole's ring also closes a face of its own, and its inner point is not
        // contained in the polygon.
        GEOSGeometry* inner = GEOSPointOnSurface_r(c, face);
        if (GEOSContains_r(c, polygon, inner)) {
            // The outer ring comes first, then the holes. Points drops the closing point of each,
            // because primitives store their rings open and CGeos::Ring adds that point again on
            // the way back.
            std::vector<Ring> rings = {g_geos->Points(GEOSGetExteriorRing_r(c, face), true)};
            for (int h = 0; h < GEOSGetNumInteriorRings_r(c, face); ++h)
                rings.push_back(g_geos->Points(GEOSGetInteriorRingN_r(c, face, h), true));
            pieces.push_back(new CVectorPrimitive(Prim(CVectorPrimitive::TYPE_POLYGON, rings)));
        }
        GEOSGeom_destroy_r(c, inner);
    }
    // The faces read in the loop belong to the collection, so destroying the collection frees
    // them. Only the inner points had to be freed one by one.
    for (GEOSGeometry* g : {polygon, boundary, line, noded, faces}) GEOSGeom_destroy_r(c, g);
    // A knife that ends inside the polygon closes no new face: polygonize leaves the loose end out
    // and one piece remains. That piece is a mere copy of the target, so it is deleted and the
    // target counts as not cut.
    if (pieces.size() > 1) {
        *cut = true;
        out->insert(out->end(), pieces.begin(), pieces.end());
    } else {
        for (CVectorPrimitive* p : pieces) delete p;
    }
    return nullptr;
}

// Same contract as GeosDivideRegion, for a polyline target. Only the first part of the target and
// of the knife take part.
CGisError* GeosDividePolyline(CVectorPrimitive* target, CVectorPrimitive* knife, std::vector<CVectorPrimitive*>* out,
                              bool* cut)
{
    ++g_divideCalls;
    *cut = false;
    GEOSContextHandle_t c = g_geos->ctx();
    GEOSGeometry* line = g_geos->Ring(CGeos::Parts(*target)[0], true);
    GEOSGeometry* blade = g_geos->Ring(CGeos::Parts(*knife)[0], true);
    // The collection takes ownership of its members, so it gets clones. The line itself is needed
    // again below to tell its own edges from those of the blade.
    GEOSGeometry* both[] = {GEOSGeom_clone_r(c, line), GEOSGeom_clone_r(c, blade)};
    GEOSGeometry* pair = GEOSGeom_createCollection_r(c, GEOS_MULTILINESTRING, both, 2);
    GEOSGeometry* noded = GEOSNode_r(c, pair);  // edges between crossings
    std::vector<Ring> kept;
    for (int i = 0; i < GEOSGetNumGeometries_r(c, noded); ++i) {
        const GEOSGeometry* edge = GEOSGetGeometryN_r(c, noded, i);
        // Noding returns the edges of both lines mixed together; those not covered by the target
        // come from the blade and are dropped. Both end points are kept, so neighbouring pieces
        // share the crossing point.
        if (GEOSCoveredBy_r(c, edge, line)) kept.push_back(g_geos->Points(edge, false));
    }
    // A single edge means that nothing split the line, so no primitive is created and *cut stays
    // false.
    if (kept.size() > 1) {
        *cut = true;
        for (const Ring& r : kept) out->push_back(new CVectorPrimitive(Prim(CVectorPrimitive::TYPE_POLYLINE, {r})));
    }
    for (GEOSGeometry* g : {line, blade, pair, noded}) GEOSGeom_destroy_r(c, g);
    return nullptr;
}

// Prepares the state the tests share through statics: the GEOS context behind g_geos, the call
// counter and the division hooks of CValue. TearDown runs after a failed ASSERT too, so a test may
// replace the hooks without restoring them itself.
class ValueOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // -1 is no valid descriptor, so the errors that the tests provoke on purpose have no
        // console to go to. TearDown sets standard output again.
        CGisError::SetConsoleDescriptor(-1);
        g_geos = &m_geos;
        g_divideCalls = 0;
        // The hooks are static and outlive the test. CuttingThroughTheEdgeLists relies on the
        // installed ones, so they are saved here before CuttingByPolylines can put the GEOS
        // versions in their place.
        m_installed = CValue::sm_divideHooks;
    }
    void TearDown() override
    {
        CValue::sm_divideHooks = m_installed;
        // m_geos is destroyed with the fixture right after this, so the pointer must not outlive
        // the test.
        g_geos = nullptr;
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }
    int Polygons(const CValue& v) const
    {
        int n = 0;
        for (int i = 0; i < v.objGetCountPrimitives(); ++i) n += v.objGetPrimitive(i)->m_type == CVectorPrimitive::TYPE_POLYGON;
        return n;
    }
    // Takes the geometry and destroys it. The segments here count per quarter turn, while
    // objCreateBuffer is given them per full turn: its 8 corresponds to 2 here, and its 16 to 4.
    double GeosBufferArea(GEOSGeometry* g, double distance, int quadrantSegments) const
    {
        GEOSGeometry* b = GEOSBuffer_r(m_geos.ctx(), g, distance, quadrantSegments);
        GEOSGeom_destroy_r(m_geos.ctx(), g);
        return m_geos.AreaOf(b);
    }

    CGeos m_geos;
    CValue::SDivideHooks m_installed;
};

TEST_F(ValueOverlayTest, Buffers)
{
    // 8 segments a full turn: the area lies between GEOS's 8-gon (2 per quadrant) and the circle.
    const CGeoProjectionNamed geo = Geographic();
    CValue point, result;
    ASSERT_EQ(point.objCreatePoint(100, 200, 0, 1, &geo), nullptr);
    ASSERT_EQ(point.objCreateBuffer(10, 8, &result, nullptr), nullptr);
    ASSERT_EQ(result.objGetType(), CVectorPrimitive::TYPE_POLYGON);
    EXPECT_EQ(Polygons(result), 1);
    EXPECT_EQ(result.IsContainsPoint(100, 200), POINT_INSIDE);
    EXPECT_EQ(result.objGetProjection()->m_type, CGeoProjection::eGeographic);
    // The 8-gon inscribed in a circle of radius 10 has the area 4 * 100 * sin 45°, about 282.8;
    // the circle has about 314.2. The buffer's area must lie between the two, which leaves open
    // how exactly the arc is divided.
    const double low = GeosBufferArea(GEOSGeom_createPointFromXY_r(m_geos.ctx(), 100, 200), 10, 2);
    // objGetArea would measure on the sphere; the plane area is what GEOS gives.
    const double area = CValue::objGetAreaFromVectorObject(result.objGetVectorObject());
    EXPECT_GE(area, low * (1 - 1e-6));
    EXPECT_LE(area, kPi * 100 * (1 + 1e-6));
    C2DPoint min, max;
    ASSERT_TRUE(result.objGetMinMax(&min, &max));
    // The extent must reach the full radius along the axes: 100 + 10 to the right and 200 - 10
    // downwards. Chords that missed these directions would fall short.
    EXPECT_NEAR(max.x, 110, 1e-6);
    EXPECT_NEAR(min.y, 190, 1e-6);

    // A square with a hole: buffered outwards, the hole shrinks.
    CValue square;
    // The type numbers in these tests are 1 for points, 2 for polylines and 4 for polygons. The
    // second ring lies inside the first and so counts as a hole, by even-odd nesting.
    Make(square, {Prim(4, {Square(0, 0, 10), Square(3, 3, 4)})});
    ASSERT_EQ(square.objCreateBuffer(1, 16, &result, nullptr), nullptr);
    // The square gives 100, its four sides widened by 1 give 40, the four rounded corners together
    // make one circle of area pi, and the remaining hole takes away 4: about 139.14. With chords
    // instead of arcs the GEOS value is about 139.06.
    const double exact = 100 + 40 + kPi - 4;  // the hole becomes 2 x 2
    const double lowSquare = GeosBufferArea(m_geos.Polygon(Square(0, 0, 10), {Square(3, 3, 4)}), 1, 4);
    EXPECT_GE(result.objGetArea(), lowSquare * (1 - 1e-9));
    EXPECT_LE(result.objGetArea(), exact * (1 + 1e-9));
    // The hole spanned 3 to 7 and now spans 4 to 6, so its middle is still outside, while (3.5,
    // 3.5) has been filled by the buffer.
    EXPECT_EQ(result.IsContainsPoint(5, 5), POINT_OUTSIDE);
    EXPECT_EQ(result.IsContainsPoint(3.5, 3.5), POINT_INSIDE);

    // Errors leave the result as it was.
    CValue number;
    number.Init(1.0);
    CGisError* e = number.objCreateBuffer(10, 8, &result, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::CreateBuffer, this function not called for not EXPR_TERM_OBJECT"));
    EXPECT_EQ(result.objGetType(), CVectorPrimitive::TYPE_POLYGON);
    e = square.objCreateBuffer(10, 8, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::CreateBuffer, newVal is NULL"));
}

TEST_F(ValueOverlayTest, Unions)
{
    CValue a, b;
    Make(a, {Prim(4, {Square(0, 0, 10)})});
    Make(b, {Prim(4, {Square(5, 5, 10)})});
    GEOSGeometry* ga = m_geos.Polygon(Square(0, 0, 10));
    GEOSGeometry* gb = m_geos.Polygon(Square(5, 5, 10));
    // Two squares of 100 that share a 5 x 5 corner: 100 + 100 - 25 = 175. GEOSUnion_r does not
    // take its inputs, so they are destroyed separately.
    const double want = m_geos.AreaOf(GEOSUnion_r(m_geos.ctx(), ga, gb));
    GEOSGeom_destroy_r(m_geos.ctx(), ga);
    GEOSGeom_destroy_r(m_geos.ctx(), gb);
    ASSERT_EQ(a.objCombine(&b, nullptr), nullptr);
    EXPECT_EQ(Polygons(a), 1);
    EXPECT_NEAR(a.objGetArea(), want, 1e-9);

    // A null value takes a copy; wrong types are refused.
    CValue empty;
    ASSERT_EQ(empty.objCombine(&b, nullptr), nullptr);
    EXPECT_EQ(empty.objGetArea(), 100);
    CValue number;
    number.Init(3.0);
    CGisError* e = number.objCombine(&b, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objCombine, incorrect type"));
    EXPECT_NE(a.objCombine(&number, nullptr), nullptr);

    // The other value comes into this one's system.
    CGeoProjectionNamed mercator;
    mercator.m_type = CGeoProjection::eSphericalMercator;
    CValue m, g;
    const CGeoProjectionNamed geo = Geographic();
    // The rectangle reaches x = 200000, about 1.8 degrees, and the other one starts at 1 degree.
    // They overlap only after the conversion to Mercator, and then the union is one polygon whose
    // right edge is at 3 degrees, about 333958.5.
    ASSERT_EQ(m.objCreateRect(0, 0, 200000, 200000, &mercator), nullptr);
    ASSERT_EQ(g.objCreateRect(1, 1, 3, 3, &geo), nullptr);
    ASSERT_EQ(m.objCombine(&g, nullptr), nullptr);
    EXPECT_EQ(m.objGetProjection()->m_type, CGeoProjection::eSphericalMercator);
    EXPECT_EQ(Polygons(m), 1);
    C2DPoint min, max;
    ASSERT_TRUE(m.objGetMinMax(&min, &max));
    EXPECT_NEAR(max.x, 3 * kPi * kR / 180, 1e-3);
    EXPECT_EQ(g.objGetProjection()->m_type, CGeoProjection::eGeographic);  // the other stays as it was

    // An array: a chain of overlapping squares, a far one and a value that is no object.
    SValues values;
    // Neighbours in the chain overlap by 2 x 7 = 14 and 2 x 5 = 10, while the first and third do
    // not touch. The union is therefore two polygons with the area 400 - 24 = 376.
    const double corners[][2] = {{0, 0}, {8, 3}, {16, -2}, {40, 40}};
    GEOSGeometry* acc = nullptr;
    for (const auto& c : corners) {
        values.Add({Prim(4, {Square(c[0], c[1], 10)})});
        GEOSGeometry* sq = m_geos.Polygon(Square(c[0], c[1], 10));
        if (!acc) {
            acc = sq;
            continue;
        }
        GEOSGeometry* next = GEOSUnion_r(m_geos.ctx(), acc, sq);
        GEOSGeom_destroy_r(m_geos.ctx(), acc);
        GEOSGeom_destroy_r(m_geos.ctx(), sq);
        acc = next;
    }
    // A text value in the array must be passed over without an error and without changing the
    // result.
    values.list.push_back(new CValue);
    values.list.back()->Init(QStringLiteral("text"));
    CValue all;
    ASSERT_EQ(all.objCombine(&values.list, nullptr, false), nullptr);
    EXPECT_EQ(Polygons(all), GEOSGetNumGeometries_r(m_geos.ctx(), acc));
    EXPECT_NEAR(all.objGetArea(), m_geos.Area(acc), 1e-9);
    GEOSGeom_destroy_r(m_geos.ctx(), acc);
    // With true as the last argument the primitives are only gathered: all four squares remain and
    // the overlaps count twice, giving 400 instead of 376. The earlier content of the result is
    // replaced, not added to.
    ASSERT_EQ(all.objCombine(&values.list, nullptr, true), nullptr);
    EXPECT_EQ(all.objGetCountPrimitives(), 4);
    EXPECT_EQ(all.objGetArea(), 400);

    SValues none;
    none.list.push_back(new CValue);
    // An array without a usable object gives a null result; what the target held from the calls
    // before must not survive.
    ASSERT_EQ(all.objCombine(&none.list, nullptr, false), nullptr);
    EXPECT_TRUE(all.IsNull());
}

TEST_F(ValueOverlayTest, Erase)
{
    const Ring shellA = {{0, 0, 0, 0}, {0, 10, 0, 0}, {12, 10, 0, 0}, {12, 0, 0, 0}};
    const Ring holeA = Square(1, 1, 2);
    const Ring eraserRing = {{6, -3, 0, 0}, {3, 5, 0, 0}, {9, 14, 0, 0}, {15, 5, 0, 0}};
    // The flag chooses the operation: true removes the eraser's area (difference), false keeps
    // only what lies under the eraser (intersection). The style of the source has to survive both.
    for (const bool overlay : {true, false}) {
        CValue a, eraser;
        Make(a, {Prim(4, {shellA, holeA})});
        a.objGetStyle()->m_fillForeground = 0xFF112233;
        Make(eraser, {Prim(4, {eraserRing})});
        GEOSGeometry* ga = m_geos.Polygon(shellA, {holeA});
        GEOSGeometry* gb = m_geos.Polygon(eraserRing);
        const double want = m_geos.AreaOf(overlay ? GEOSDifference_r(m_geos.ctx(), ga, gb)
                                                  : GEOSIntersection_r(m_geos.ctx(), ga, gb));
        GEOSGeom_destroy_r(m_geos.ctx(), ga);
        GEOSGeom_destroy_r(m_geos.ctx(), gb);
        ASSERT_EQ(a.objErase(&eraser, nullptr, overlay), nullptr);
        EXPECT_NEAR(a.objGetArea(), want, 1e-9) << overlay;
        EXPECT_EQ(a.objGetStyle()->m_fillForeground, 0xFF112233u);
    }

    // Erased completely: null. Wrong types are refused and change nothing.
    CValue small, big;
    Make(small, {Prim(4, {Square(2, 2, 1)})});
    Make(big, {Prim(4, {Square(0, 0, 10)})});
    ASSERT_EQ(small.objErase(&big, nullptr, true), nullptr);
    EXPECT_TRUE(small.IsNull());
    // The previous call left this value null, so it now serves as a source that is no object.
    CGisError* e = small.objErase(&big, nullptr, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objErase, incorect type of source object"));
    CValue number;
    number.Init(1.0);
    e = big.objErase(&number, nullptr, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objErase, incorect type of eraser object"));
    EXPECT_EQ(big.objGetArea(), 100);

    // An eraser in another system is converted first; this value keeps its own.
    CGeoProjectionNamed mercator;
    mercator.m_type = CGeoProjection::eSphericalMercator;
    const CGeoProjectionNamed geo = Geographic();
    CValue m, g;
    // The strip is 2 degrees wide and 1000 units high. The eraser covers longitudes 1 to 3 and far
    // more than the height, so exactly the left degree remains: about 111319.49 * 1000.
    ASSERT_EQ(m.objCreateRect(0, 0, 2 * kPi * kR / 180, 1000, &mercator), nullptr);
    ASSERT_EQ(g.objCreateRect(1, -1, 3, 1, &geo), nullptr);
    ASSERT_EQ(m.objErase(&g, nullptr, true), nullptr);
    EXPECT_EQ(m.objGetProjection()->m_type, CGeoProjection::eSphericalMercator);
    EXPECT_NEAR(m.objGetArea(), kPi * kR / 180 * 1000, 1e-3);
}

TEST_F(ValueOverlayTest, Merge)
{
    const CGeoProjectionNamed geo = Geographic();
    CGeoProjectionNamed mercator;
    mercator.m_type = CGeoProjection::eSphericalMercator;
    SValues values;
    values.Add({Prim(4, {Square(1, 1, 1)}), Prim(2, {Square(0, 0, 1)})}, &geo);
    // A null value between the two objects must be skipped, which leaves 2 + 1 = 3 primitives in
    // the merged value.
    values.list.push_back(new CValue);
    values.Add({Prim(1, {{{100, 100, 0, 0}, {101, 100, 0, 0}}})}, &mercator)->objGetStyle()->m_pointForeground = 0xFF00AA00;
    CValue merged;
    ASSERT_EQ(merged.objMergeObjects(&values.list, nullptr, &mercator), nullptr);
    EXPECT_EQ(merged.objGetCountPrimitives(), 3);
    EXPECT_EQ(merged.objGetProjection()->m_type, CGeoProjection::eSphericalMercator);
    // Only the last value was given this point colour, and it is also the only one with points.
    // The merged style must pick it up although that value is not the first in the list.
    EXPECT_EQ(merged.objGetStyle()->m_pointForeground, 0xFF00AA00u);
    // The caller's values were converted in place.
    EXPECT_EQ(values.list[0]->objGetProjection()->m_type, CGeoProjection::eSphericalMercator);
    // The first corner was at longitude 1 degree, so its converted x is about 111319.49. Primitive
    // 0 of the result is still the first primitive of the first value.
    EXPECT_NEAR(merged.objGetPrimitive(0)->m_points[0].x, kPi * kR / 180, 1e-6);

    SValues nothing;
    // Adding a primitive and deleting it again leaves an object without primitives. Merging only
    // such values gives null, not an empty object.
    nothing.Add({CVectorPrimitive()})->objDeletePrimitive(0);
    ASSERT_EQ(merged.objMergeObjects(&nothing.list, nullptr, &mercator), nullptr);
    EXPECT_TRUE(merged.IsNull());
}

TEST_F(ValueOverlayTest, Disaggregation)
{
    CVectorObjectStyle style;
    style.m_fillForeground = 0xFF445566;
    const CGeoProjectionNamed geo = Geographic();
    struct SCase {
        const char* name;
        std::vector<CVectorPrimitive> prims;
        int mode;
        std::vector<double> areas;  // of the new values, in order; empty: no change
    };
    const Ring islandA = Square(0, 0, 4), islandB = Square(10, 0, 2);
    // Mode 1 separates whole primitives. Mode 2 separates the independent pieces inside one:
    // islands, polyline parts and point pairs, with a hole staying in its polygon. Mode 3 makes
    // each ring a polygon of its own, so the hole of 2 x 2 comes out as a filled area of 4.
    const std::vector<SCase> cases = {
        {"polygon and point by primitives", {Prim(4, {islandA}), Prim(1, {{{0, 0, 0, 0}, {1, 0, 0, 0}}})}, 1, {16, 0}},
        {"one primitive by primitives", {Prim(4, {islandA, islandB})}, 1, {}},
        {"islands in the overlay mode", {Prim(4, {islandB, islandA})}, 2, {16, 4}},
        {"polygon with a hole in the overlay mode", {Prim(4, {Square(0, 0, 10), Square(2, 2, 2)})}, 2, {}},
        {"polygon with a hole by rings", {Prim(4, {Square(0, 0, 10), Square(2, 2, 2)})}, 3, {100, 4}},
        {"polyline parts", {Prim(2, {Square(0, 0, 1), Square(5, 5, 1)})}, 2, {0, 0}},
        {"point pairs", {Prim(1, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {5, 5, 0, 0}, {6, 5, 0, 0}, {9, 9, 0, 0}, {9, 10, 0, 0}}})}, 2, {0, 0, 0}},
        {"one point", {Prim(1, {{{0, 0, 0, 0}, {1, 0, 0, 0}}})}, 2, {}},
        {"one text", {[] { CVectorPrimitive t; t.InitializeForText(); return t; }()}, 2, {}},
    };
    for (const SCase& c : cases) {
        CValue v;
        Make(v, c.prims, &geo);
        *v.objGetStyle() = style;
        SValues out;
        out.list.push_back(new CValue);  // what the array already holds stays
        // Starts as true, so a call that changes nothing has to write false itself to pass.
        bool changed = true;
        ASSERT_EQ(v.objDisaggregate(&out.list, c.mode, &changed), nullptr) << c.name;
        EXPECT_EQ(changed, !c.areas.empty()) << c.name;
        ASSERT_EQ(out.list.size(), c.areas.size() + 1) << c.name;
        std::vector<double> areas;
        for (size_t i = 1; i < out.list.size(); ++i) {
            const CValue& piece = *out.list[i];
            EXPECT_EQ(piece.objGetCountPrimitives(), 1) << c.name;
            EXPECT_EQ(piece.objGetStyle()->m_fillForeground, 0xFF445566u) << c.name;
            EXPECT_EQ(piece.objGetProjection()->m_type, CGeoProjection::eGeographic) << c.name;
            // The values are geographic, where objGetArea would measure on the sphere. This plane
            // area gives exact whole numbers, so the lists can be compared without a tolerance.
            areas.push_back(CValue::objGetAreaFromVectorObject(piece.objGetVectorObject()));
        }
        // Sorting both lists means that the areas are compared but not the order in which the
        // pieces were added.
        std::sort(areas.begin(), areas.end());
        std::vector<double> want = c.areas;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(areas, want) << c.name;
    }
    CValue number;
    number.Init(2.0);
    std::vector<CValue*> out;
    bool changed = true;
    CGisError* e = number.objDisaggregate(&out, 1, &changed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objDisaggregate, incorect object type"));
    EXPECT_FALSE(changed);
}

TEST_F(ValueOverlayTest, CuttingByPolylines)
{
    // The polyline hook comes first. Both functions have the same signature, so exchanging them
    // would still compile.
    CValue::sm_divideHooks = {GeosDividePolyline, GeosDivideRegion};
    const Ring shell = {{0, 0, 0, 0}, {0, 10, 0, 0}, {10, 10, 0, 0}, {10, 0, 0, 0}};
    const Ring hole = Square(6, 6, 2);
    CValue knife;
    // Two knives: the second cuts a piece of the first cut again.
    Make(knife, {Prim(2, {{{-1, 5, 0, 0}, {11, 5, 0, 0}}}), Prim(2, {{{3, -1, 0, 0}, {3, 6, 0, 0}}}),
                 Prim(4, {Square(50, 50, 1)})});
    SValues values;
    values.Add({Prim(4, {shell, hole}), Prim(2, {{{5, -2, 0, 0}, {5, 12, 0, 0}}})})->objGetStyle()->m_lineColor1 = 0xFF0000FF;
    values.Add({Prim(4, {Square(30, 30, 2)})});  // crossed by nothing
    bool changed = false;
    ASSERT_EQ(knife.objDivideThePolyliine(&values.list, nullptr, &changed), nullptr);
    ASSERT_TRUE(changed);

    // GEOS's polygonize of the polygon noded with both knives gives the pieces to expect.
    GEOSContextHandle_t c = m_geos.ctx();
    GEOSGeometry* polygon = m_geos.Polygon(shell, {hole});
    // The collection made from these three lines takes them over, so they are missing from the
    // cleanup list below. The polygon is not part of it and is destroyed there.
    GEOSGeometry* lines[] = {GEOSBoundary_r(c, polygon), m_geos.Ring({{-1, 5, 0, 0}, {11, 5, 0, 0}}, true),
                             m_geos.Ring({{3, -1, 0, 0}, {3, 6, 0, 0}}, true)};
    GEOSGeometry* all = GEOSGeom_createCollection_r(c, GEOS_GEOMETRYCOLLECTION, lines, 3);
    GEOSGeometry* noded = GEOSUnaryUnion_r(c, all);
    const GEOSGeometry* in[] = {noded};
    GEOSGeometry* faces = GEOSPolygonize_r(c, in, 1);
    int wantPieces = 0;
    for (int i = 0; i < GEOSGetNumGeometries_r(c, faces); ++i) {
        GEOSGeometry* p = GEOSPointOnSurface_r(c, GEOSGetGeometryN_r(c, faces, i));
        // The knife at y = 5 makes two halves. The one at x = 3 crosses the lower half but ends at
        // y = 6 inside the upper, which stays whole. That gives areas of 15, 35 and 50 - 4 = 46;
        // the face of the hole is not counted.
        wantPieces += GEOSContains_r(c, polygon, p);
        GEOSGeom_destroy_r(c, p);
    }
    for (GEOSGeometry* g : {polygon, all, noded, faces}) GEOSGeom_destroy_r(c, g);

    int polygons = 0, polylines = 0;
    double area = 0;
    for (const CValue* v : values.list) {
        ASSERT_EQ(v->objGetCountPrimitives(), 1);
        if (v->objGetType() == CVectorPrimitive::TYPE_POLYGON) {
            ++polygons;
            area += v->objGetArea();
        } else {
            ++polylines;
            EXPECT_EQ(v->objGetStyle()->m_lineColor1, 0xFF0000FFu);
        }
    }
    EXPECT_EQ(wantPieces, 3);
    EXPECT_EQ(polygons, wantPieces + 1);  // and the square nothing crossed
    // The three pieces keep the 96 of the polygon with its hole, and the uncrossed 2 x 2 square
    // adds 4. The polygon primitive in the knife value must not have cut anything.
    EXPECT_NEAR(area, 100 - 4 + 4, 1e-9);
    EXPECT_EQ(polylines, 2);  // the vertical line cut by the first knife only

    // A knife that crosses nothing changes nothing.
    const int calls = g_divideCalls;
    CValue far;
    Make(far, {Prim(2, {{{100, 100, 0, 0}, {101, 101, 0, 0}}})});
    // A copy of the pointers, so the comparison shows that the very same value objects remain and
    // not equal replacements.
    std::vector<CValue*> before = values.list;
    ASSERT_EQ(far.objDivideThePolyliine(&values.list, nullptr, &changed), nullptr);
    EXPECT_FALSE(changed);
    EXPECT_EQ(values.list, before);
    EXPECT_EQ(g_divideCalls, calls);  // boxes apart: never asked

    // No polyline in this value: nothing happens, not even the checks.
    CValue square;
    Make(square, {Prim(4, {Square(0, 0, 1)})});
    std::vector<CValue*> empty;
    // Without a polyline in the knife the call returns before it looks at the list. The next call
    // passes the same empty list with a real knife and gets an error.
    EXPECT_EQ(square.objDivideThePolyliine(&empty, nullptr, &changed), nullptr);
    CGisError* e = knife.objDivideThePolyliine(&empty, nullptr, &changed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    CValue number;
    number.Init(1.0);
    // This plain vector owns nothing: the first value belongs to values and the number lives on
    // the stack. The number comes second, so a valid first entry must not hide it.
    std::vector<CValue*> notObject = {values.list[0], &number};
    e = knife.objDivideThePolyliine(&notObject, nullptr, &changed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objDivideThePolyliine, source value is not object"));
}

TEST_F(ValueOverlayTest, CuttingThroughTheEdgeLists)
{
    // The engine's own divisions are installed in every program that links it.
    ASSERT_NE(CValue::sm_divideHooks.forRegion, nullptr);
    ASSERT_NE(CValue::sm_divideHooks.forPolyline, nullptr);
    const CGeoProjectionNamed geo = Geographic();
    CValue knife;
    Make(knife, {Prim(2, {{{5, -1, 0, 0}, {5, 11, 0, 0}}})}, &geo);
    SValues values;
    CValue* polygon = values.Add({Prim(4, {{{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}, {0, 10, 0, 0}}})}, &geo);
    polygon->objGetStyle()->m_fillForeground = 0xFF112233;
    CValue* line = values.Add({Prim(2, {{{0, 3, 0, 0}, {10, 3, 0, 0}}})}, &geo);
    line->objGetStyle()->m_lineColor1 = 0xFF445566;
    // Measured before the call, which changes the list. The values are geographic, and a cut along
    // the middle meridian gives halves of equal area on the sphere too, so each piece is compared
    // with half of this.
    const double before = polygon->objGetArea();
    bool changed = false;
    ASSERT_EQ(knife.objDivideThePolyliine(&values.list, nullptr, &changed), nullptr);
    ASSERT_TRUE(changed);
    // Two halves of the square and two halves of the line, each in a value of its own with the
    // style and projection of its source.
    ASSERT_EQ(values.list.size(), 4u);
    double area = 0;
    int polygons = 0;
    std::vector<std::pair<double, double>> spans;
    for (const CValue* v : values.list) {
        ASSERT_EQ(v->objGetCountPrimitives(), 1);
        EXPECT_EQ(v->objGetProjection()->m_type, CGeoProjection::eGeographic);
        if (v->objGetType() == CVectorPrimitive::TYPE_POLYGON) {
            ++polygons;
            area += v->objGetArea();
            EXPECT_EQ(v->objGetStyle()->m_fillForeground, 0xFF112233u);
            EXPECT_NEAR(v->objGetArea(), before / 2, before * 1e-9);
        } else {
            EXPECT_EQ(v->objGetStyle()->m_lineColor1, 0xFF445566u);
            ASSERT_EQ(v->objGetPrimitive(0)->GetPointCount(), 2);
            spans.emplace_back(v->objGetPrimitive(0)->m_points[0].x, v->objGetPrimitive(0)->m_points[1].x);
        }
    }
    EXPECT_EQ(polygons, 2);
    // The pieces must come in the direction of the line, first 0 to 5 and then 5 to 10, and the
    // crossing must be exactly 5, since no tolerance is used.
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{0, 5}, {5, 10}}));
    EXPECT_NEAR(area, before, before * 1e-12);

    // A knife ending inside the square divides nothing; the values stay as they are.
    CValue stub;
    Make(stub, {Prim(2, {{{2, -1, 0, 0}, {2, 5, 0, 0}}})}, &geo);
    SValues square;
    square.Add({Prim(4, {{{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}, {0, 10, 0, 0}}})}, &geo);
    const std::vector<CValue*> kept = square.list;
    ASSERT_EQ(stub.objDivideThePolyliine(&square.list, nullptr, &changed), nullptr);
    EXPECT_FALSE(changed);
    EXPECT_EQ(square.list, kept);
}

TEST_F(ValueOverlayTest, SimpleOperations)
{
    CValue v;
    // An open path with the corners of a 3-4-5 triangle. As a polygon it has the area 6, although
    // the closing side from (3, 0) to (0, 0) is not stored.
    Make(v, {Prim(2, {{{0, 0, 0, 0}, {0, 4, 0, 0}, {3, 0, 0, 0}}})});
    v.objGetStyle()->SetLineStyle(7, 2.5f, 0xFF102030, 3, 0x80405060);
    bool changed = false;
    // Operation 1 turns polylines into polygons. As the object had no polygon before, the line
    // style moves into the outline: value 7, width 2.5, type 3 and both colours.
    ASSERT_EQ(v.objSimpleOperation(1, &changed), nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(v.objGetType(), CVectorPrimitive::TYPE_POLYGON);
    EXPECT_EQ(v.objGetArea(), 6);
    const CVectorObjectStyle* s = v.objGetStyle();
    EXPECT_EQ(s->m_polyLineType, 3u);
    EXPECT_EQ(s->m_polyLineValue, 7u);
    EXPECT_EQ(s->m_polyLineWidth, 2.5f);
    EXPECT_EQ(s->m_polyLineColor1, 0xFF102030u);
    EXPECT_EQ(s->m_polyLineColor2, 0x80405060u);

    // Back to a polyline: the line part takes the outline; the closing point comes back.
    v.objGetStyle()->SetPolyLineStyle(1, 4.0f, 0xFFABCDEF, 1, 0);
    ASSERT_EQ(v.objSimpleOperation(2, &changed), nullptr);
    EXPECT_EQ(v.objGetType(), CVectorPrimitive::TYPE_POLYLINE);
    EXPECT_EQ(v.objGetStyle()->m_lineColor1, 0xFFABCDEFu);
    // 4 + 5 + 3 = 12 is the full perimeter; without the added closing point the length would be
    // only 9.
    EXPECT_EQ(v.objGetLen(), 12);

    // Operation 3 reverses the points. The path was (0,0), (0,4), (3,0), (0,0), so the second
    // point is now (3, 0).
    ASSERT_EQ(v.objSimpleOperation(3, &changed), nullptr);
    EXPECT_EQ(v.objGetPrimitive(0)->m_points[1].x, 3);
    EXPECT_EQ(v.objGetPrimitive(0)->m_points[1].y, 0);

    // An object that already had a polygon keeps its outline style.
    Make(v, {Prim(2, {Square(0, 0, 1)}), Prim(4, {Square(5, 5, 1)})});
    // The two colours differ only in the last digit, which shows which style won: the outline must
    // keep 1 and not take 2 from the line.
    v.objGetStyle()->SetPolyLineStyle(1, 1.0f, 0xFF000001, 1, 0);
    v.objGetStyle()->SetLineStyle(1, 1.0f, 0xFF000002, 1, 0);
    ASSERT_EQ(v.objSimpleOperation(1, &changed), nullptr);
    EXPECT_EQ(v.objGetStyle()->m_polyLineColor1, 0xFF000001u);
    EXPECT_EQ(v.objGetType(), CVectorPrimitive::TYPE_POLYGON);

    // Orthogonalizing changes polygons only; unknown operations nothing.
    Make(v, {Prim(4, {{{0, 0, 0, 0}, {0.1, 10, 0, 0}, {10, 10.2, 0, 0}, {9.9, 0, 0, 0}}})});
    changed = false;
    ASSERT_EQ(v.objSimpleOperation(4, &changed), nullptr);
    EXPECT_TRUE(changed);
    changed = false;
    // An unknown operation number is no error: the call returns null and leaves the flag false.
    ASSERT_EQ(v.objSimpleOperation(9, &changed), nullptr);
    EXPECT_FALSE(changed);
    Make(v, {Prim(1, {{{0, 0, 0, 0}, {1, 0, 0, 0}}})});
    ASSERT_EQ(v.objSimpleOperation(4, &changed), nullptr);
    EXPECT_FALSE(changed);
    CValue number;
    number.Init(1.0);
    CGisError* e = number.objSimpleOperation(1, &changed);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, QStringLiteral("CValue::objSimpleOperation, incorect type"));
}

}  // namespace
