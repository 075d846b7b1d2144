// Converting arrays of points at once: the same answers as one point at a time, and PROJ's
// reference points (tests/data/proj) within a millimetre.
#include "model/proj/VectorTransformer.h"

#include "foundation/base/GrowBuffer.h"
#include "model/primitives/VectorPrimitive.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

// ellipsoid is a letter code such as 'K' or 'W'. The meridian comes in degrees and is stored in
// radians, and the false northing stands before the false easting.
CGeoProjection System(int type, int ellipsoid, double cmDeg = 0, double fn = 0, double fe = 0)
{
    CGeoProjection cs;
    cs.m_type = type;
    cs.m_ellipsoid = ellipsoid;
    cs.m_centralMeridian = cmDeg * kPi / 180;
    cs.m_falseNorthing = fn;
    cs.m_falseEasting = fe;
    return cs;
}

CGeoProjection Epsg(int code)
{
    CGeoProjectionNamed cs;
    // EXPECT, because ASSERT can't be used in a function that returns a value. On an unknown code
    // the test fails but runs on with what cs then holds.
    EXPECT_TRUE(cs.InitFromEPSG(code)) << code;
    return cs;
}

// Largest difference of two points of a system, in metres on the ground at the latitude latDeg
// (longitudes compared round the globe); NaN matches NaN only.
double Apart(const CGeoProjection& cs, const CVectorPoint& a, const CVectorPoint& b, double latDeg)
{
    // 1e300 for a NaN on one side only makes the callers' tolerances fail; NaN on both sides
    // counts as no difference.
    const double v[3][2] = {{a.x, b.x}, {a.y, b.y}, {a.z, b.z}};
    for (const auto& p : v)
        if (std::isnan(p[0]) != std::isnan(p[1]))
            return 1e300;
    auto diff = [](double p, double q) { return std::isnan(p) ? 0.0 : p - q; };
    double dx = diff(a.x, b.x), dy = diff(a.y, b.y);
    const double k = std::fabs(std::cos(latDeg * kPi / 180));
    if (cs.m_type == CGeoProjection::eGeographic) {
        // remainder brings the difference into -180 to 180, so 359.9999 and 0 are 0.0001 degrees
        // apart. A degree of longitude shrinks with the cosine of the latitude.
        dx = std::remainder(dx, 360.0) * 111319.49 * k;
        dy *= 110574.0;
    } else if (cs.m_type == CGeoProjection::eSphericalMercator) {
        dx *= k;
        // Mercator stretches the ground by 1 / cos(latitude). The latitude is recovered here from
        // y itself: y = 0 gives pi / 2 - 2 * atan(1) = 0, factor 1.
        dy *= std::cos(kPi / 2 - 2 * std::atan(std::exp(-b.y / 6378137)));
    }
    return std::max({std::fabs(dx), std::fabs(dy), std::fabs(diff(a.z, b.z))});
}

// Geographic points around a meridian: poles, the equator, zone edges and beyond; for geographic
// systems also both sides of the prime and the 180th meridian.
std::vector<CVectorPoint> GeoTable(double meridianDeg, bool geographic)
{
    // The order is fixed, 11 latitudes by 9 longitudes and then 7 extra points for geographic
    // systems, because the callers pair the points of two tables by index. Heights of both signs
    // occur.
    std::vector<CVectorPoint> pts;
    for (double lat : {-90.0, -89.9999, -60.0, 0.0, 0.5, 45.0, 55.75, 70.0, 84.0, 89.9999, 90.0})
        for (double dl : {-9.0, -3.0001, -3.0, -1.5, 0.0, 1.25, 3.0, 3.0001, 6.5})
            pts.push_back(CVectorPoint{meridianDeg + dl, lat, lat > 50 ? 1500.0 : -20.0, 0});
    if (geographic)
        for (double lon : {0.0, -0.0001, 0.0001, 359.9999, 180.0, -180.0, 179.9999})
            pts.push_back(CVectorPoint{lon, 51.5, 100, 0});
    return pts;
}

double MeridianDeg(const CGeoProjection& cs)
{
    // Types from eGaussKruger on have a central meridian, in radians. The others get 39, just a
    // place to put the table.
    return cs.m_type >= CGeoProjection::eGaussKruger ? cs.m_centralMeridian * 180 / kPi : 39;
}

// The table in the system cs, through the per-point path from geographic on its ellipsoid.
std::vector<CVectorPoint> PointsIn(const CGeoProjection& cs)
{
    std::vector<CVectorPoint> pts = GeoTable(MeridianDeg(cs), cs.m_type == CGeoProjection::eGeographic);
    if (cs.m_type == CGeoProjection::eGeographic)
        return pts;
    // Same ellipsoid on both sides, so no datum change gets into the table.
    const CGeoProjection geo = System(CGeoProjection::eGeographic, cs.GetEffectiveEllipsoid());
    CVectorTransformerAdvanced tr;
    tr.SetSourceCS(&geo);
    tr.SetDestanationCS(&cs);
    for (CVectorPoint& p : pts)
        tr.TransformPoint(&p, &p, 0);
    return pts;
}

std::vector<CVectorPoint> LoadFixture(const char* name, bool back)
{
    std::vector<CVectorPoint> rows;
    QFile f(QStringLiteral(VELTA_TEST_DATA "/proj/") + QString::fromLatin1(name) + QStringLiteral(".txt"));
    // A missing file gives no rows; the caller's check for at least 30 turns that into a failure.
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        const QStringList v = line.split(u' ', Qt::SkipEmptyParts);
        // Source x, y, z and then destination x, y, z. The same lines are dropped for both values
        // of back, so row i of one call belongs to row i of the other.
        if (line.startsWith(u'#') || v.size() != 6)
            continue;
        const int o = back ? 3 : 0;
        rows.push_back(CVectorPoint{v[o].toDouble(), v[o + 1].toDouble(), v[o + 2].toDouble(), 0});
    }
    return rows;
}

}  // namespace

TEST(ProjectionBatch, SameAnswersAsPointByPoint)
{
    const CGeoProjection gk7 = Epsg(28407), gk32 = Epsg(28432), utm37 = Epsg(32637), utm10 = Epsg(32610);
    const CGeoProjection geoK = Epsg(4284), geoW = Epsg(4326), merc = Epsg(3857);
    const CGeoProjection cartK = System(1, 'K'), cartW = System(1, 'W'), tmW39 = System(3, 'W', 39, -100, 500000);
    const struct {
        CGeoProjection from, to;
    } pairs[] = {
        // Through the datum change, every kind of step on both sides.
        {gk7, geoW}, {gk7, utm37}, {gk7, merc}, {gk7, cartW}, {geoK, geoW}, {geoK, utm37}, {gk32, utm10},
        {utm37, gk7}, {merc, gk7}, {tmW39, geoK},
        // One ellipsoid: through geographic or straight to geocentric.
        {gk7, geoK}, {geoW, utm37}, {utm37, tmW39}, {geoW, cartW}, {gk7, cartK},
        // Point by point inside: short cuts, copies, geocentric sources.
        {geoW, merc}, {cartK, gk7}, {CGeoProjection(), gk7},
    };
    for (const auto& pair : pairs) {
        CVectorTransformerAdvanced tr;
        ASSERT_EQ(tr.SetSourceCS(&pair.from), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&pair.to), nullptr);
        // 0 converts from source to destination, 1 the other way.
        for (int dir : {0, 1}) {
            const CGeoProjection& src = dir ? pair.to : pair.from;
            const CGeoProjection& dst = dir ? pair.from : pair.to;
            const CGeoProjection& table = src.m_type == CGeoProjection::eGeocentric ? dst : src; // any finite points do for geocentric
            std::vector<CVectorPoint> in = PointsIn(table);
            // Same order as in, so geo[i].y gives Apart a latitude for turning degrees into
            // metres.
            const std::vector<CVectorPoint> geo = GeoTable(MeridianDeg(table), table.m_type == CGeoProjection::eGeographic);
            for (size_t i = 0; i < in.size(); ++i)
                in[i].value = int64_t(i);
            // The -1 tells an untouched value from a copied one; the inputs carry their index
            // instead.
            std::vector<CVectorPoint> batch(in.size(), CVectorPoint{0, 0, 0, -1});
            tr.TransformPoints(in.data(), batch.data(), in.size(), dir);
            std::vector<CVectorPoint> inPlace = in;
            tr.TransformPoints(inPlace.data(), inPlace.data(), inPlace.size(), dir);
            // A side without a system turns the conversion into a copy of the whole point, value
            // included.
            const bool copied = src.m_type == CGeoProjection::eNone || dst.m_type == CGeoProjection::eNone;
            const bool datum = !copied && src.GetEffectiveEllipsoid() != dst.GetEffectiveEllipsoid();
            for (size_t i = 0; i < in.size(); ++i) {
                CVectorPoint one{0, 0, 0, -1};
                tr.TransformPoint(&in[i], &one, dir);
                const auto where = ::testing::Message() << "pair " << pair.from.m_type << char(pair.from.m_ellipsoid)
                                                        << " -> " << pair.to.m_type << char(pair.to.m_ellipsoid)
                                                        << " dir " << dir << " point " << in[i].x << ", " << in[i].y;
                // A micrometre and not equality: the batch may take other arithmetic steps than
                // the single point. Writing over the input, below, has to give the very same
                // numbers.
                EXPECT_LE(Apart(dst, batch[i], one, geo[i].y), 1e-6) << where << ": " << batch[i].x << " " << one.x << " / "
                                                           << batch[i].y << " " << one.y;
                // NaN is unequal to itself, so a NaN in the batch is let through here.
                EXPECT_EQ(batch[i].x == inPlace[i].x || std::isnan(batch[i].x), true) << where;
                EXPECT_EQ(batch[i].y == inPlace[i].y || std::isnan(batch[i].y), true) << where;
                EXPECT_EQ(batch[i].value, copied ? in[i].value : -1) << where << ": only x, y and z are written";
                EXPECT_EQ(inPlace[i].value, in[i].value) << where;
                // Through geocentric coordinates the longitude comes out in [0, 360].
                if (dst.m_type == CGeoProjection::eGeographic && datum && !std::isnan(batch[i].x))
                    EXPECT_TRUE(batch[i].x >= 0 && batch[i].x <= 360) << where << ": longitude " << batch[i].x;
            }
        }
    }

    // Geocentric sources keep the exact answers on the axis and on the equator.
    CVectorTransformerAdvanced tr;
    const CGeoProjection geoK2 = System(2, 'K');
    tr.SetSourceCS(&cartK);
    tr.SetDestanationCS(&geoK2);
    const double a = CVectorTransformerAdvanced::Ellipsoid('K').a, e2 = CVectorTransformerAdvanced::Ellipsoid('K').e2;
    // A point on the polar axis, one on the equator at 180 degrees and one at 270, 5 metres above
    // the surface. The checks are exact: on the axis the height is z less the polar radius a *
    // sqrt(1 - e2), and the longitude, undefined there, comes out as 0.
    CVectorPoint pts[] = {{0, 0, 7000000, 0}, {-a, 0, 0, 0}, {0, -a - 5, 0, 0}};
    tr.TransformPoints(pts, pts, 3, 0);
    EXPECT_EQ(pts[0].x, 0);
    EXPECT_EQ(pts[0].y, 90);
    EXPECT_EQ(pts[0].z, 7000000 - a * std::sqrt(1 - e2));
    EXPECT_EQ(pts[1].x, 180);
    EXPECT_EQ(pts[1].y, 0);
    EXPECT_EQ(pts[1].z, 0);
    EXPECT_EQ(pts[2].x, 270);
    EXPECT_EQ(pts[2].z, 5);
}

TEST(ProjectionBatch, ReferencePointsWithinAMillimetre)
{
    const struct {
        const char* fixture;
        CGeoProjection from, to;
    } pairs[] = {
        {"gk7_utm37", Epsg(28407), Epsg(32637)}, {"geoK_geoW", Epsg(4284), Epsg(4326)},
        {"geoK_sm", Epsg(4284), Epsg(3857)},     {"geoK_gk7", System(2, 'K'), Epsg(28407)},
        {"geoW_utm37", System(2, 'W'), Epsg(32637)}, {"geoK_gk32", System(2, 'K'), Epsg(28432)},
    };
    for (const auto& pair : pairs) {
        const std::vector<CVectorPoint> a = LoadFixture(pair.fixture, false), b = LoadFixture(pair.fixture, true);
        ASSERT_GE(a.size(), 30u) << pair.fixture;
        CVectorTransformerAdvanced tr;
        ASSERT_EQ(tr.SetSourceCS(&pair.from), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&pair.to), nullptr);
        std::vector<CVectorPoint> fwd(a.size()), back(b.size());
        tr.TransformPoints(a.data(), fwd.data(), a.size(), 0);
        // Each direction starts from the reference points. Feeding fwd into the way back would let
        // equal and opposite errors cancel out.
        tr.TransformPoints(b.data(), back.data(), b.size(), 1);
        double worstFwd = 0, worstBack = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            // a[i].y is a latitude only where the source is geographic. For gk7_utm37 it is a
            // northing in metres, which Apart leaves unused: both systems are in metres already.
            worstFwd = std::max(worstFwd, Apart(pair.to, fwd[i], b[i], a[i].y));
            worstBack = std::max(worstBack, Apart(pair.from, back[i], a[i], a[i].y));
        }
        EXPECT_LE(worstFwd, 0.001) << pair.fixture << " forward, metres";
        EXPECT_LE(worstBack, 0.001) << pair.fixture << " back, metres";
    }
}

TEST(ProjectionBatch, PrimitivesConvertAsTheirPoints)
{
    const CGeoProjection gk7 = Epsg(28407), utm37 = Epsg(32637);
    CVectorTransformerAdvanced one;
    one.SetSourceCS(&gk7);
    one.SetDestanationCS(&utm37);
    CVectorPrimitive prim;
    prim.m_type = CVectorPrimitive::TYPE_POLYLINE;
    {
        const CGeoProjection geoK = System(2, 'K');
        CVectorTransformerAdvanced toGk;
        toGk.SetSourceCS(&geoK);
        toGk.SetDestanationCS(&gk7);
        for (int i = 0; i < 40; ++i) {
            // From 36.5 to 42.35 degrees east and 40 to 67.3 north, with values 0 to 117 that the
            // conversion has to leave alone.
            CVectorPoint p{36.5 + i * 0.15, 40 + i * 0.7, 10.0 * i, i * 3};
            toGk.TransformPoint(&p, &p, 0);
            prim.m_points.push_back(p);
        }
    }
    // Must add up to the 40 points.
    prim.m_partSizes = {25, 15};

    // Reprojecting a primitive in place.
    CVectorPrimitive moved = prim;
    moved.ProcessByTransformer(&one, nullptr);
    for (size_t i = 0; i < prim.m_points.size(); ++i) {
        CVectorPoint p;
        one.TransformPoint(&prim.m_points[i], &p, 0);
        EXPECT_LE(Apart(utm37, moved.m_points[i], p, 0), 1e-6) << i;
        EXPECT_EQ(moved.m_points[i].value, prim.m_points[i].value);
    }

    // Screen points of the reprojecting transformer: every point kept and on its place, with and
    // without the displacement.
    CGrowBuffer* points = new CGrowBuffer(4096, 0);
    // The test keeps its own references to both buffers. The inner block ends the transformer
    // before they are released.
    CGrowBuffer* parts = new CGrowBuffer(1024, 0);
    {
        CVectorTransformerAdvanced tr(points, parts);
        tr.SetSourceCS(&gk7);
        tr.SetDestanationCS(&utm37);
        tr.SetViewPosition(200000, 9000000, 0.001);
        // Wide enough to cut nothing off, so all 40 points must come back. The y limits run from
        // high to low.
        const C2DPointF clipMin{-1e9f, 1e9f}, clipMax{1e9f, -1e9f};
        C2DPointF* screen = nullptr;
        int* sizes = nullptr;
        int total = 0;
        // Returns the number of parts; total counts the points of all parts together. ASSERT,
        // because the loop indexes screen by it.
        ASSERT_EQ(tr.TransformPrimitive(&prim, &screen, &sizes, &clipMin, &clipMax, &total, false), 2);
        ASSERT_EQ(total, 40);
        EXPECT_EQ(sizes[0], 25);
        EXPECT_EQ(sizes[1], 15);
        for (int i = 0; i < total; ++i) {
            C2DPointF s;
            // The single-point path is the reference. Float coordinates allow 0.001 of a pixel.
            tr.MapToScreen(&prim.m_points[size_t(i)], &s);
            EXPECT_NEAR(screen[i].x, s.x, 1e-3) << i;
            EXPECT_NEAR(screen[i].y, s.y, 1e-3) << i;
        }
        const C2DPoint p1{0, 0}, p2{10, 5};
        tr.SetSourceDisplacement(&p1, &p2);
        POINT* ints = nullptr;
        // Adds the displacement set from p1 and p2 and gives whole pixels, so the comparison with
        // the single-point form is exact.
        ASSERT_EQ(tr.TransformPrimitiveWithDisp(&prim, &ints, &sizes, &clipMin, &clipMax, &total, false), 2);
        ASSERT_EQ(total, 40);
        for (int i = 0; i < total; ++i) {
            POINT s;
            tr.MapToScreenWithDispI(&prim.m_points[size_t(i)], &s);
            EXPECT_EQ(ints[i].x, s.x) << i;
            EXPECT_EQ(ints[i].y, s.y) << i;
        }
    }
    points->Release();
    parts->Release();
}
