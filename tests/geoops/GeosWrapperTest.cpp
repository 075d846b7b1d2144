// The plug-ins' GEOS wrapper: WKB written for primitives and objects, geometries built directly,
// GEOS geometries back into primitives and the owning prepared geometry.
#include "geoops/Geos.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"

#include <geos_c.h>

#include <QByteArray>
#include <gtest/gtest.h>
#include <string>

namespace {

using Ring = std::vector<CVectorPoint>;

// Checks the conversion between the engine's primitives and GEOS geometries in both directions,
// then prepared geometries and error reporting. Prim and Square build the inputs: rings are laid
// end to end in m_points with their lengths in m_partSizes, which stays empty for point
// primitives. The wrapper's results are mostly held by CGeosGeom and read back as text, area or
// type. Geometries and the GEOS calls on them share the context of the test's geos object.
CVectorPrimitive Prim(int type, const std::vector<Ring>& parts, bool withParts = true)
{
    CVectorPrimitive p;
    p.m_type = type;
    for (const Ring& r : parts) {
        if (withParts) p.m_partSizes.push_back(int32_t(r.size()));
        p.m_points.insert(p.m_points.end(), r.begin(), r.end());
    }
    return p;
}

// Starts at the lower left corner and runs counter-clockwise. The closing point is left out, so
// that a test adds one only where it matters.
Ring Square(double x0, double y0, double side)
{
    return {{x0, y0, 0, 0}, {x0 + side, y0, 0, 0}, {x0 + side, y0 + side, 0, 0}, {x0, y0 + side, 0, 0}};
}

class GeosWrapper : public ::testing::Test {
protected:
    // A null geometry gives the text "null", so a failed conversion shows as a mismatch instead of
    // a crash. Trimming drops trailing zeros and gives "POINT (1 2)".
    std::string Wkt(const GEOSGeometry* g)
    {
        if (!g) return "null";
        GEOSWKTWriter* w = GEOSWKTWriter_create_r(geos);
        GEOSWKTWriter_setTrim_r(geos, w, 1);
        char* text = GEOSWKTWriter_write_r(geos, w, g);
        // Copied into the string because the buffer belongs to GEOS and is freed next.
        std::string s = text;
        GEOSFree_r(geos, text);
        GEOSWKTWriter_destroy_r(geos, w);
        return s;
    }
    // What GEOS reads from the wrapper's WKB of the primitive.
    std::string WkbWkt(const CVectorPrimitive& p)
    {
        CGeosGeom g(&geos, geos.FromPrim(p));
        return Wkt(g);
    }
    CGeos geos;
};

TEST_F(GeosWrapper, WkbOfPrimitivesReadBackByGeos)
{
    const Ring sq = Square(0, 0, 10);
    Ring closed = sq;
    closed.push_back(sq[0]);
    Ring nearlyClosed = sq;
    nearlyClosed.push_back({0, 0, 0, 7});  // another vertex value: not the closing point
    // A single point takes 21 bytes: byte order 1, type 4 and coordinates 16. The other kinds
    // start with 9 bytes including a count, and a polygon adds 4 per ring, so the open square
    // takes 9 + 4 + 5 * 16 = 93 with its added closing point. Points are stored in pairs whose
    // second member gives the direction and is not written, so four stored points become two.
    struct Case {
        const char* name;
        CVectorPrimitive prim;
        const char* wkt;
        int size;
    } cases[] = {
        {"point and direction", Prim(1, {{{1, 2, 0, 0}, {3, 2, 0, 0}}}, false), "POINT (1 2)", 21},
        {"two point pairs", Prim(1, {{{1, 2, 0, 0}, {3, 2, 0, 0}, {5, 6, 0, 0}, {7, 6, 0, 0}}}, false),
         "MULTIPOINT (1 2, 5 6)", 9 + 2 * 21},
        {"line", Prim(2, {{{0, 0, 0, 0}, {5, 5, 0, 0}, {9, 1, 0, 0}}}), "LINESTRING (0 0, 5 5, 9 1)", 9 + 3 * 16},
        {"two lines", Prim(2, {{{0, 0, 0, 0}, {1, 1, 0, 0}}, {{2, 2, 0, 0}, {3, 2, 0, 0}}}),
         "MULTILINESTRING ((0 0, 1 1), (2 2, 3 2))", 9 + 2 * (9 + 2 * 16)},
        {"open ring", Prim(4, {sq}), "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", 9 + 4 + 5 * 16},
        {"stored closing point", Prim(4, {closed}), "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", 9 + 4 + 5 * 16},
        {"last point with another value", Prim(4, {nearlyClosed}), "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0, 0 0))",
         9 + 4 + 6 * 16},
        {"ring with hole", Prim(4, {sq, Square(2, 2, 2)}),
         "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))", 9 + 2 * 4 + 10 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray wkb;
        CGeos::PrimitiveToWkb(c.prim, wkb);
        // The size checks the raw bytes, and the text compared below checks what GEOS makes of
        // them.
        EXPECT_EQ(wkb.size(), c.size);
        ASSERT_FALSE(wkb.isEmpty());
        EXPECT_EQ(wkb[0], char(1));  // little-endian
        EXPECT_EQ(WkbWkt(c.prim), c.wkt);
    }
    CVectorPrimitive text;
    text.InitializeForText();
    // Filled beforehand, so an empty result shows that the call cleared the array.
    QByteArray wkb("x");
    CGeos::PrimitiveToWkb(text, wkb);
    EXPECT_TRUE(wkb.isEmpty());
    EXPECT_EQ(geos.FromPrim(text), nullptr);
}

TEST_F(GeosWrapper, WkbOfObjects)
{
    CVectorObject none;
    QByteArray wkb("x");
    CGeos::ObjectToWkb(none, wkb);
    EXPECT_TRUE(wkb.isEmpty());
    EXPECT_EQ(geos.FromVectorObject(none), nullptr);

    CVectorObject one;
    one.m_primitives.push_back(Prim(4, {Square(0, 0, 1)}));
    CGeosGeom g1(&geos, geos.FromVectorObject(one));
    // A lone primitive comes out as itself, not wrapped in a collection.
    EXPECT_EQ(Wkt(g1), "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))");

    CVectorObject mixed;
    mixed.m_primitives.push_back(Prim(1, {{{1, 2, 0, 0}, {2, 2, 0, 0}}}, false));
    CVectorPrimitive text;
    text.InitializeForText();
    mixed.m_primitives.push_back(std::move(text));
    mixed.m_primitives.push_back(Prim(2, {{{0, 0, 0, 0}, {1, 1, 0, 0}}}));
    CGeosGeom g(&geos, geos.FromVectorObject(mixed));
    // The text primitive in the middle has no geometry and is left out without failing the whole
    // object.
    EXPECT_EQ(Wkt(g), "GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 1))");
    // The type is a set of bits, 1 for points, 2 for lines and 4 for polygons, so a collection of
    // a point and a line gives 3.
    EXPECT_EQ(g.GetGisType(), 1 | 2);
}

TEST_F(GeosWrapper, PolygonsBuiltBySerialAndSymmetricDifference)
{
    const CVectorPrimitive withHole = Prim(4, {Square(0, 0, 10), Square(2, 2, 3)});
    const CVectorPrimitive disjoint = Prim(4, {Square(0, 0, 1), Square(5, 5, 1)});
    const CVectorPrimitive overlapping = Prim(4, {Square(0, 0, 2), Square(1, 0, 2)});
    // The areas follow from the squares: the hole gives 100 - 9 = 91, the disjoint pair 1 + 1 = 2.
    // The overlapping pair shares 2, which symmetric difference removes from both, so 4 + 4 - 2 *
    // 2 = 4 remains. The primitives are held by reference and must outlive the table.
    struct Case {
        const char* name;
        const CVectorPrimitive& prim;
        int flags;
        int type;
        double area;
        int holes;  // of the first polygon
    } cases[] = {
        {"serial: hole", withHole, CGeos::eSerialDiff, GEOS_POLYGON, 91, 1},
        {"serial: disjoint", disjoint, CGeos::eSerialDiff, GEOS_MULTIPOLYGON, 2, 0},
        {"serial wins over symmetric", withHole, CGeos::eSerialDiff | CGeos::eSymDiff, GEOS_POLYGON, 91, 1},
        {"symmetric: hole", withHole, CGeos::eSymDiff, GEOS_POLYGON, 91, 1},
        {"symmetric: overlap cancels", overlapping, CGeos::eSymDiff, GEOS_MULTIPOLYGON, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGeosGeom g(&geos, geos.FromPrim_v2(c.prim, c.flags));
        ASSERT_NE(g.G(), nullptr);
        EXPECT_EQ(GEOSGeomTypeId_r(geos, g), c.type);
        double area = 0;
        GEOSArea_r(geos, g, &area);
        EXPECT_NEAR(area, c.area, 1e-9);
        // Interior rings can be asked only of a polygon, so a multipolygon is represented by its
        // first member. That pointer belongs to g and is not destroyed here.
        const GEOSGeometry* first = c.type == GEOS_POLYGON ? g.G() : GEOSGetGeometryN_r(geos, g, 0);
        EXPECT_EQ(GEOSGetNumInteriorRings_r(geos, first), c.holes);
    }
    // With neither flag set no way of combining the rings is chosen, and the result is null.
    EXPECT_EQ(geos.FromPrim_v2(withHole, 0), nullptr);
}

TEST_F(GeosWrapper, ObjectsOfOneKindBecomeOneMultiGeometry)
{
    CVectorObject polys;
    polys.m_primitives.push_back(Prim(4, {Square(0, 0, 1)}));
    polys.m_primitives.push_back(Prim(4, {Square(3, 0, 1), Square(7, 0, 1)}));  // itself a multipolygon
    CGeosGeom g(&geos, geos.FromVectorObject_v2(polys, CGeos::eSerialDiff));
    ASSERT_NE(g.G(), nullptr);
    EXPECT_EQ(GEOSGeomTypeId_r(geos, g), GEOS_MULTIPOLYGON);
    // The second primitive already gives two polygons; they are added singly to the first one, 1 +
    // 2 = 3, not nested as a multipolygon.
    EXPECT_EQ(GEOSGetNumGeometries_r(geos, g), 3);
    EXPECT_EQ(g.GetGisType(), 4);

    CVectorObject points;
    points.m_primitives.push_back(Prim(1, {{{1, 1, 0, 0}, {2, 1, 0, 0}}}, false));
    points.m_primitives.push_back(Prim(1, {{{5, 5, 0, 0}, {6, 5, 0, 0}}}, false));
    CGeosGeom p(&geos, geos.FromVectorObject_v2(points, 0));
    EXPECT_EQ(Wkt(p), "MULTIPOINT (1 1, 5 5)");

    CVectorObject mixed;
    mixed.m_primitives = polys.m_primitives;
    mixed.m_primitives.push_back(Prim(2, {{{0, 0, 0, 0}, {1, 1, 0, 0}}}));
    CGeosGeom m(&geos, geos.FromVectorObject_v2(mixed, CGeos::eSerialDiff));
    // Polygons and a line have no common multi type, so the result falls back to a collection.
    EXPECT_EQ(GEOSGeomTypeId_r(geos, m), GEOS_GEOMETRYCOLLECTION);
    EXPECT_EQ(m.GetGisType(), 4 | 2);
}

TEST_F(GeosWrapper, FillPrimListOfGeosGeometries)
{
    // The reader can go at once, as the geometry it returns does not depend on it; each result is
    // then given to a CGeosGeom.
    auto read = [&](const char* wkt) {
        GEOSWKTReader* r = GEOSWKTReader_create_r(geos);
        GEOSGeometry* g = GEOSWKTReader_read_r(geos, r, wkt);
        GEOSWKTReader_destroy_r(geos, r);
        return g;
    };
    CGeosGeom holed(&geos, read("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))"));
    std::vector<CVectorPrimitive> list;
    ASSERT_TRUE(geos.FillPrimList(list, holed));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_type, CVectorPrimitive::TYPE_POLYGON);
    // GEOS rings repeat their first point, and the primitive drops it: five points become four.
    // Index 3 is therefore the last outer corner and index 4 the first point of the hole.
    EXPECT_EQ(list[0].m_partSizes, (std::vector<int32_t>{4, 4}));
    EXPECT_EQ(list[0].m_points[3].x, 0);
    EXPECT_EQ(list[0].m_points[3].y, 10);
    EXPECT_EQ(list[0].m_points[4].x, 2);

    CGeosGeom point(&geos, read("POINT (5 7)"));
    list.clear();
    ASSERT_TRUE(geos.FillPrimList(list, point));
    CGeos::FillPrimListParams step{100.0};
    // The list is not cleared in between, so the second call appends. A point gets a second one
    // for its direction, 1 to the right by default (5 + 1 = 6) or by the given step (5 + 100 =
    // 105).
    ASSERT_TRUE(geos.FillPrimList(list, point, &step));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_points[1].x, 6.0);
    EXPECT_EQ(list[1].m_points[1].x, 105.0);
    EXPECT_EQ(list[1].m_points[1].y, 7.0);

    CGeosGeom coll(&geos, read("GEOMETRYCOLLECTION (LINESTRING (0 0, 1 1), MULTIPOINT ((1 1), (2 2)), POLYGON EMPTY)"));
    list.clear();
    ASSERT_TRUE(geos.FillPrimList(list, coll));
    // The multipoint is split into one primitive for each point, which with the line makes three.
    ASSERT_EQ(list.size(), 3u);  // the empty polygon gives nothing
    EXPECT_EQ(list[0].m_type, CVectorPrimitive::TYPE_POLYLINE);
    EXPECT_EQ(list[2].m_type, CVectorPrimitive::TYPE_POINT);
    // A null geometry counts as success and adds nothing.
    EXPECT_TRUE(geos.FillPrimList(list, nullptr));
    EXPECT_EQ(list.size(), 3u);

    // Round trip of a holed polygon through the wrapper's WKB.
    CVectorObject back;
    back.m_primitives = {Prim(4, {Square(0, 0, 10), Square(2, 2, 2)})};
    CGeosGeom g(&geos, geos.FromVectorObject(back));
    list.clear();
    ASSERT_TRUE(geos.FillPrimList(list, g));
    ASSERT_EQ(list.size(), 1u);
    // Equality covers the whole primitive: the closing points added for GEOS must be gone again
    // and the part sizes be as before.
    EXPECT_TRUE(list[0] == back.m_primitives[0]);
}

TEST_F(GeosWrapper, OwningPreparedGeometryAnswersAfterItsConstructor)
{
    CVectorPrimitive sq = Prim(4, {Square(0, 0, 10)});
    // Passing true hands over the base geometry. A GEOS prepared geometry refers to its base
    // without copying it, so the base has to live as long as the queries do.
    CGeosPreparedGeom prepared(&geos, geos.FromPrim_v2(sq, CGeos::eSerialDiff), true);
    ASSERT_NE(prepared.P(), nullptr);
    GEOSGeometry* inside = GEOSGeom_createPointFromXY_r(geos, 5, 5);
    GEOSGeometry* outside = GEOSGeom_createPointFromXY_r(geos, 15, 5);
    // GEOS answers 2 when the test itself fails, so comparing with 1 and 0 keeps an error from
    // passing as true.
    EXPECT_EQ(GEOSPreparedContains_r(geos, prepared, inside), 1);
    EXPECT_EQ(GEOSPreparedContains_r(geos, prepared, outside), 0);
    GEOSGeom_destroy_r(geos, inside);
    GEOSGeom_destroy_r(geos, outside);

    // The non-owning form leaves the base to the caller.
    GEOSGeometry* base = geos.FromPrim_v2(sq, CGeos::eSerialDiff);
    {
        // The block ends the borrowing object first; the base must still be usable afterwards and
        // is destroyed by the test.
        CGeosPreparedGeom borrowed(&geos, base);
        EXPECT_NE(borrowed.P(), nullptr);
    }
    EXPECT_EQ(CGeosGeom::GetGisType(&geos, base), 4);
    geos.DestroyGeom(base);
}

// Collects the messages GEOS reports, so a test can see that the handler was reached.
class CountingGeos : public CGeos {
public:
    void ErrorHandler(const char* message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

TEST(GeosWrapperErrors, GeosErrorsReachTheHandlerAndGiveNull)
{
    CountingGeos geos;
    // The length is given because the bytes include zeros, where a plain C string would end. Seven
    // bytes fall short of the 21 that a whole point takes.
    QByteArray broken("\x01\x01\x00\x00\x00\x00\x00", 7);  // a point cut short
    EXPECT_EQ(geos.FromWKB(broken), nullptr);
    EXPECT_FALSE(geos.messages.empty());
    // A two-point ring cannot become a polygon.
    CVectorPrimitive thin = Prim(4, {{{0, 0, 0, 0}, {1, 1, 0, 0}}});
    EXPECT_EQ(geos.FromPrim_v2(thin, CGeos::eSerialDiff), nullptr);
}

}  // namespace
