// Conversions between coordinate systems against reference points computed with PROJ
// (tests/data/proj/make_fixtures.py), and the edge cases of the formulas; arrays of points
// converted at once give the same answers as one point at a time.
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

// Checks CVectorTransformerAdvanced in two rounds. The first converts one point at a time and
// compares it with fixture rows, hand-worked edge cases and its own inverse. The second converts
// whole arrays and primitives and holds them to the one-point answers, which makes the first round
// the ground the second stands on. Systems come from System or Epsg, and a transformer needs both
// its source and destination set before it converts; the last argument of a conversion is 0 for
// source to destination and 1 for the way back. Differences are turned into metres, so one
// tolerance serves degrees and projected coordinates alike.
constexpr double kPi = 3.141592653589793;
constexpr double kMm = 0.001;
// Geocentric to geodetic stops its iteration at 0.0001 arc second, about 3.1 mm of latitude.
constexpr double kIter = 0.0035;

// One fixture row: the same place in the source system and in the destination system. Tests read
// it both ways, in to out and out to in.
struct SRefPoint {
    CVectorPoint in;
    CVectorPoint out;
};

// A file that cannot be opened gives an empty list and no failure of its own, so callers must
// check the number of rows. Blank lines, lines starting with # and lines without exactly six
// fields are skipped.
std::vector<SRefPoint> LoadFixture(const QString& name)
{
    std::vector<SRefPoint> rows;
    QFile f(QStringLiteral(VELTA_TEST_DATA "/proj/") + name + QStringLiteral(".txt"));
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList v = line.split(u' ', Qt::SkipEmptyParts);
        if (v.size() != 6)
            continue;
        SRefPoint r;
        r.in.x = v[0].toDouble();
        r.in.y = v[1].toDouble();
        r.in.z = v[2].toDouble();
        r.out.x = v[3].toDouble();
        r.out.y = v[4].toDouble();
        r.out.z = v[5].toDouble();
        rows.push_back(r);
    }
    return rows;
}

// The meridian is given in degrees and stored in radians; the northing comes before the easting.
// In the calls below type 1 is geocentric, 2 geographic and 5 spherical Mercator.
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

// EXPECT is used because ASSERT cannot stand in a function that returns a value. Returning the
// named object as its base class drops the name and keeps the coordinate system.
CGeoProjection Epsg(int code)
{
    CGeoProjectionNamed cs;
    EXPECT_TRUE(cs.InitFromEPSG(code)) << code;
    return cs;
}

// Brings a difference of longitudes into -180 to 180, so that two spellings of one meridian
// compare as equal: 237 - (-123) = 360 becomes 0, and 359.5 becomes -0.5. fmod keeps the sign of
// d, hence a correction on each side.
double WrapDeg(double d)
{
    d = std::fmod(d, 360.0);
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return d;
}

// Largest coordinate difference of two points of a system in metres (degrees turned into
// ground distance).
double ErrorMetres(const CGeoProjection& cs, const CVectorPoint& got, const CVectorPoint& want)
{
    double dx = got.x - want.x, dy = got.y - want.y;
    if (cs.m_type == CGeoProjection::eGeographic) {
        // A degree of longitude is 111319.49 m on the equator and shrinks with the cosine of the
        // latitude, to about 55660 m at 60 degrees.
        dx = WrapDeg(dx) * 111319.49 * std::cos(want.y * kPi / 180);
        dy *= 110574.0;
    } else if (cs.m_type == CGeoProjection::eSphericalMercator) {
        // Mercator stretches by 1 / cos(latitude); compare on the ground.
        const double k = std::cos(kPi / 2 - 2 * std::atan(std::exp(-want.y / 6378137)));
        dx *= k;
        dy *= k;
    }
    // The error is the largest along one axis, not the straight-line distance. Heights are in
    // metres in geographic systems too, so z needs no scaling.
    const double e = std::max({std::fabs(dx), std::fabs(dy), std::fabs(got.z - want.z)});
    return std::isnan(e) ? 1e300 : e;
}

// The fixture's first three columns are in the system from, the last three in to. Pairs that give
// no tolerances are held to a millimetre both ways.
struct SPair {
    const char* fixture;
    CGeoProjection from;
    CGeoProjection to;
    double tolForward = kMm;
    double tolBack = kMm;
};

}  // namespace

TEST(Projection, ReferencePointsBothWays)
{
    // kIter is allowed where the result comes out of the geocentric to geodetic iteration or was
    // derived through it. A change of ellipsoid does that in both directions; geoK_cartK does it
    // only on the way back, so its forward tolerance stays at a millimetre.
    const SPair pairs[] = {
        {"geoK_gk7", System(2, 'K'), Epsg(28407)},
        {"geoW_utm37", System(2, 'W'), Epsg(32637)},
        {"geoW_tmW39", System(2, 'W'), System(3, 'W', 39, 0, 500000)},
        // Meridian stored as 237 degrees; points near -123.
        {"geoW_utm10", System(2, 'W'), Epsg(32610)},
        // Meridian stored as 189 degrees; points near -171.
        {"geoK_gk32", System(2, 'K'), Epsg(28432)},
        {"geoW_sm", Epsg(4326), Epsg(3857)},
        {"geoK_cartK", System(2, 'K'), System(1, 'K'), kMm, kIter},
        {"geoK_geoW", Epsg(4284), Epsg(4326), kIter, kIter},
        // Spherical Mercator with no ellipsoid byte is on WGS-84.
        {"geoK_sm", Epsg(4284), System(5, 0), kIter, kIter},
        {"gk7_utm37", Epsg(28407), Epsg(32637), kIter, kIter},
    };
    for (const SPair& pair : pairs) {
        const auto rows = LoadFixture(QString::fromLatin1(pair.fixture));
        // LoadFixture reports a missing file as no rows, and the loop below would then pass with
        // nothing compared.
        ASSERT_GE(rows.size(), 30u) << pair.fixture;
        CVectorTransformerAdvanced tr;
        ASSERT_EQ(tr.SetSourceCS(&pair.from), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&pair.to), nullptr);
        double worstFwd = 0, worstBack = 0;
        for (const SRefPoint& r : rows) {
            CVectorPoint fwd;
            // A marker put in before the conversion: it must still be there afterwards, since the
            // output point's value is not to be overwritten.
            fwd.value = 77;
            tr.TransformPoint(&r.in, &fwd, 0);
            worstFwd = std::max(worstFwd, ErrorMetres(pair.to, fwd, r.out));
            CVectorPoint back;
            // The way back starts from the reference point, not from fwd, so an error of the
            // forward formula cannot cancel out here.
            tr.TransformPoint(&r.out, &back, 1);
            worstBack = std::max(worstBack, ErrorMetres(pair.from, back, r.in));
            EXPECT_EQ(fwd.value, 77) << "the per-vertex value is not the conversion's";
        }
        EXPECT_LE(worstFwd, pair.tolForward) << pair.fixture << " forward";
        EXPECT_LE(worstBack, pair.tolBack) << pair.fixture << " back";
    }
}

TEST(Projection, GeocentricToGeodeticEdgeCases)
{
    for (int el : {'K', 'W'}) {
        // The expected answers are built from the engine's own axis and eccentricity, so the table
        // holds for both ellipsoids.
        const double a = CVectorTransformerAdvanced::Ellipsoid(el).a;
        const double e2 = CVectorTransformerAdvanced::Ellipsoid(el).e2;
        CVectorTransformerAdvanced tr;
        const CGeoProjection cart = System(1, el), geo = System(2, el);
        ASSERT_EQ(tr.SetSourceCS(&cart), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&geo), nullptr);
        // Longitudes are expected from 0 to 360, so the point on the negative Y axis is 270, not
        // -90. On the polar axis longitude is undefined and 0 is expected; the height there is |z|
        // less the polar radius a * sqrt(1 - e2). For WGS-84 that radius is about 6356752.3, which
        // leaves 643247.7 for z = 7000000.
        struct {
            double x, y, z, lon, lat, h;
        } cases[] = {
            {a, 0, 0, 0, 0, 0},
            {0, a, 0, 90, 0, 0},
            {0, -a, 0, 270, 0, 0},
            {-a, 0, 0, 180, 0, 0},
            {-a, -1e-9, 0, 180, 0, 0},
            {0, 0, 7000000, 0, 90, 7000000 - a * std::sqrt(1 - e2)},
            {0, 0, -6400000, 0, -90, 6400000 - a * std::sqrt(1 - e2)},
        };
        for (const auto& c : cases) {
            CVectorPoint in{c.x, c.y, c.z, 0}, out;
            tr.TransformPoint(&in, &out, 0);
            EXPECT_NEAR(out.x, c.lon, 1e-9) << c.x << "," << c.y << "," << c.z;
            EXPECT_NEAR(out.y, c.lat, 1e-9) << c.x << "," << c.y << "," << c.z;
            EXPECT_NEAR(out.z, c.h, 1e-6) << c.x << "," << c.y << "," << c.z;
        }
        // Map x, y, z are geocentric X, Y, Z in that order.
        CVectorPoint g{90, 0, 0, 0}, x;
        // Longitude 90 on the equator lies on the Y axis, so a must appear in y; a swap of the
        // first two axes would put it in x.
        tr.TransformPoint(&g, &x, 1);
        EXPECT_NEAR(x.x, 0, 1e-6);
        EXPECT_NEAR(x.y, a, 1e-6);
    }
}

TEST(Projection, GeocentricNearTheCentreEnds)
{
    // The iteration cannot converge here (the arcsine's argument is far above 1); it must still
    // return. The longitude comes before the iteration; latitude and height have no value.
    CVectorTransformerAdvanced tr;
    const CGeoProjection cart = System(1, 'W'), geo = System(2, 'W');
    tr.SetSourceCS(&cart);
    tr.SetDestanationCS(&geo);
    CVectorPoint out;
    const CVectorPoint nearCentre{1, 1, 1, 0};
    tr.TransformPoint(&nearCentre, &out, 0);
    // Equal X and Y give atan2(1, 1), which is 45 degrees however close to the centre the point
    // is.
    EXPECT_NEAR(out.x, 45, 1e-9);
    EXPECT_TRUE(std::isnan(out.y)) << out.y;
    EXPECT_TRUE(std::isnan(out.z)) << out.z;
    // One undefined coordinate must make the whole answer undefined. Comparisons with NaN are
    // false, so this also checks that the iteration comes to an end on such input.
    const CVectorPoint undefinedX{NAN, 2, 3, 0};
    tr.TransformPoint(&undefinedX, &out, 0);
    EXPECT_TRUE(std::isnan(out.x) && std::isnan(out.y) && std::isnan(out.z)) << out.x << " " << out.y << " " << out.z;
}

TEST(Projection, SphericalMercatorFastPathAndClamp)
{
    CVectorTransformerAdvanced tr;
    const CGeoProjection geo = Epsg(4326), sm = Epsg(3857);
    tr.SetSourceCS(&geo);
    tr.SetDestanationCS(&sm);
    CVectorPoint p{10, 80, 5, 9}, out;
    tr.TransformPoint(&p, &out, 0);
    // x is the longitude times the length of an equatorial degree: 10 * 111319.49.
    EXPECT_DOUBLE_EQ(out.x, 1113194.9079327357);
    EXPECT_DOUBLE_EQ(out.y, 15538711.096309226);
    EXPECT_EQ(out.z, 5);
    // The Mercator northing grows without bound towards 90 degrees, so y is held at a limit. 87.36
    // lies just past the latitude where that limit is reached, and the three latitudes must give
    // exactly the same number, with the sign turned in the south.
    for (double lat : {88.0, 87.36, 90.0}) {
        CVectorPoint q{0, lat, 0, 0};
        tr.TransformPoint(&q, &out, 0);
        EXPECT_EQ(out.y, 24045010.01134709);
        q.y = -lat;
        tr.TransformPoint(&q, &out, 0);
        EXPECT_EQ(out.y, -24045010.01134709);
    }
    // Through the internal path (Krasovsky source) the clamp is the radian one.
    CVectorTransformerAdvanced trK;
    const CGeoProjection geoK = Epsg(4284);
    trK.SetSourceCS(&geoK);
    trK.SetDestanationCS(&sm);
    CVectorPoint q{0, -87.66, 0, 0};  // -1.53 rad
    trK.TransformPoint(&q, &out, 0);
    // The same limit as on the fast path, to the last digit, although this latitude first goes
    // through a datum change.
    EXPECT_EQ(out.y, -24045010.01134709);
}

TEST(Projection, SphericalMercatorIsOnWgs84WhateverItsByte)
{
    const CGeoProjection geo = Epsg(4326), geoK = Epsg(4284);
    CVectorPoint p{37.6, 55.75, 0, 0};
    CVectorPoint ref, got;
    {
        // The reference has a Krasovsky source on purpose: if the byte 'K' were obeyed below, no
        // datum change would take place and the result would differ.
        CVectorTransformerAdvanced tr;
        const CGeoProjection sm = System(5, 'W');
        tr.SetSourceCS(&geoK);
        tr.SetDestanationCS(&sm);
        tr.TransformPoint(&p, &ref, 0);
    }
    // No byte, the byte of another ellipsoid, and a letter not used for an ellipsoid elsewhere in
    // these tests.
    for (int byte : {0, int('K'), int('X')}) {
        const CGeoProjection sm = System(5, byte);
        EXPECT_TRUE(sm.IsValid());
        EXPECT_EQ(sm, System(5, 'W'));
        CVectorTransformerAdvanced tr;
        ASSERT_EQ(tr.SetSourceCS(&geoK), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&sm), nullptr);
        // Clears the result of the previous pass, so an old answer cannot satisfy the comparison.
        got = CVectorPoint{};
        tr.TransformPoint(&p, &got, 0);
        EXPECT_EQ(got.x, ref.x) << byte;
        EXPECT_EQ(got.y, ref.y) << byte;
        // And the WGS-84 fast path is taken for any byte.
        CVectorTransformerAdvanced fast;
        fast.SetSourceCS(&geo);
        fast.SetDestanationCS(&sm);
        fast.TransformPoint(&p, &got, 0);
        // With a WGS-84 source no datum change is due, so x is plain scaling of the longitude:
        // 37.6 * 111319.49, about 4185612.85.
        EXPECT_NEAR(got.x, 37.6 * kPi * 6378137 / 180, 1e-6);
    }
}

TEST(Projection, SameKindShiftsAndCopies)
{
    // Two Krasovsky Gauss-Krueger systems that differ only in false easting: a shift of x alone.
    const CGeoProjection a = Epsg(28407), b = Epsg(28467);
    CVectorTransformerAdvanced tr;
    tr.SetSourceCS(&a);
    tr.SetDestanationCS(&b);
    CVectorPoint p{7412345.25, 6123456.5, 3, 5}, out;
    tr.TransformPoint(&p, &out, 0);
    EXPECT_EQ(out.x, 412345.25);
    EXPECT_EQ(out.y, 6123456.5);
    EXPECT_EQ(out.z, 3);

    // A type-0 system on either side copies the whole point.
    const CGeoProjection none;
    // Here dir chooses which side has type 0; the conversion itself runs from source to
    // destination both times.
    for (int dir : {0, 1}) {
        CVectorTransformerAdvanced t0;
        t0.SetSourceCS(dir ? &a : &none);
        t0.SetDestanationCS(dir ? &none : &a);
        CVectorPoint q{1, 2, 3, 44}, r;
        t0.TransformPoint(&q, &r, 0);
        EXPECT_EQ(r.x, 1);
        EXPECT_EQ(r.y, 2);
        EXPECT_EQ(r.z, 3);
        // A copy takes the value along, whereas a real conversion leaves the value of the output
        // point as it was.
        EXPECT_EQ(r.value, 44);
    }
}

TEST(Projection, FormulaRoundTripsInsideZones)
{
    // The Gauss-Krueger pair of GOST is nearly exact; the series of Snyder less so.
    struct {
        CGeoProjection geo, proj;
        double tol;
    } cases[] = {
        {System(2, 'K'), Epsg(28407), 0.0003},
        {System(2, 'W'), Epsg(32637), kMm},
        {System(2, 'W'), System(3, 'W', 39, -100, 500000), kMm},
    };
    for (const auto& c : cases) {
        CVectorTransformerAdvanced tr;
        tr.SetSourceCS(&c.geo);
        tr.SetDestanationCS(&c.proj);
        // On the meridian the easting is the false easting; (FN, FE) is (0, cm).
        CVectorPoint m{39, 50, 0, 0}, out, back;
        tr.TransformPoint(&m, &out, 0);
        EXPECT_NEAR(out.x, c.proj.m_falseEasting, 1e-9);
        // The origin of the projection must come back as longitude 39 on the equator. The case
        // with a false northing of -100 shows that the northing is taken off before the inverse
        // series is used.
        CVectorPoint origin{c.proj.m_falseEasting, c.proj.m_falseNorthing, 0, 0};
        tr.TransformPoint(&origin, &back, 1);
        EXPECT_NEAR(back.x, 39, 1e-12);
        EXPECT_NEAR(back.y, 0, 1e-12);
        double worst = 0;
        // 42 latitudes by 13 offsets from the meridian make 546 points per system, up to the edges
        // of a six-degree zone. The steps are exact in binary, so the last offset, 3, is not lost
        // to rounding.
        for (double lat = -80; lat <= 84; lat += 4) {
            for (double dl = -3; dl <= 3; dl += 0.5) {
                CVectorPoint g{39 + dl, lat, 0, 0};
                tr.TransformPoint(&g, &out, 0);
                // This starts from the computed point, so it measures how well the two formulas
                // undo each other. An error shared by both would not show; the reference points
                // cover that.
                tr.TransformPoint(&out, &back, 1);
                worst = std::max(worst, std::fabs(back.y - lat) * 110574.0);
                worst = std::max(worst, std::fabs(back.x - g.x) * 111319.49 * std::cos(lat * kPi / 180));
            }
        }
        EXPECT_LT(worst, c.tol) << "metres";
    }
}

namespace {

// Largest difference of two points of a system, in metres on the ground at the latitude latDeg
// (longitudes compared round the globe); NaN matches NaN only.
double Apart(const CGeoProjection& cs, const CVectorPoint& a, const CVectorPoint& b, double latDeg)
{
    // If one side is NaN and the other is not, the points count as infinitely far apart in effect;
    // NaN on both sides counts as no difference. A plain subtraction would give NaN, which
    // std::max can lose.
    const double v[3][2] = {{a.x, b.x}, {a.y, b.y}, {a.z, b.z}};
    for (const auto& p : v)
        if (std::isnan(p[0]) != std::isnan(p[1]))
            return 1e300;
    auto diff = [](double p, double q) { return std::isnan(p) ? 0.0 : p - q; };
    double dx = diff(a.x, b.x), dy = diff(a.y, b.y);
    const double k = std::fabs(std::cos(latDeg * kPi / 180));
    if (cs.m_type == CGeoProjection::eGeographic) {
        // remainder picks the nearest multiple of 360, so 359.9999 and 0.0001 are 0.0002 degrees
        // apart. At a pole k is practically 0 and longitudes stop mattering, as they should where
        // the meridians meet.
        dx = std::remainder(dx, 360.0) * 111319.49 * k;
        dy *= 110574.0;
    } else if (cs.m_type == CGeoProjection::eSphericalMercator) {
        dx *= k;
        // The scale for y comes from the northing itself, not from latDeg. At 90 degrees k would
        // wipe out a difference in y, while the clamped northing still gives a cosine of about
        // 0.046.
        dy *= std::cos(kPi / 2 - 2 * std::atan(std::exp(-b.y / 6378137)));
    }
    return std::max({std::fabs(dx), std::fabs(dy), std::fabs(diff(a.z, b.z))});
}

// Geographic points around a meridian: poles, the equator, zone edges and beyond; for geographic
// systems also both sides of the prime and the 180th meridian.
std::vector<CVectorPoint> GeoTable(double meridianDeg, bool geographic)
{
    // The order of the points is fixed, because callers build the table again and match it by
    // index. The grid has 11 * 9 = 99 points, and a geographic system gets 7 more. Offsets of 3
    // and 3.0001 degrees lie on the zone edge and just beyond it.
    std::vector<CVectorPoint> pts;
    for (double lat : {-90.0, -89.9999, -60.0, 0.0, 0.5, 45.0, 55.75, 70.0, 84.0, 89.9999, 90.0})
        for (double dl : {-9.0, -3.0001, -3.0, -1.5, 0.0, 1.25, 3.0, 3.0001, 6.5})
            pts.push_back(CVectorPoint{meridianDeg + dl, lat, lat > 50 ? 1500.0 : -20.0, 0});
    if (geographic)
        for (double lon : {0.0, -0.0001, 0.0001, 359.9999, 180.0, -180.0, 179.9999})
            pts.push_back(CVectorPoint{lon, 51.5, 100, 0});
    return pts;
}

// Systems without a meridian of their own get 39 degrees, that of zone 7 (6 * 7 - 3) and of UTM
// zone 37 (6 * 37 - 183), so their tables fall where those zones are used.
double MeridianDeg(const CGeoProjection& cs)
{
    return cs.m_type >= CGeoProjection::eGaussKruger ? cs.m_centralMeridian * 180 / kPi : 39;
}

// The table in the system cs, through the per-point path from geographic on its ellipsoid.
std::vector<CVectorPoint> PointsIn(const CGeoProjection& cs)
{
    std::vector<CVectorPoint> pts = GeoTable(MeridianDeg(cs), cs.m_type == CGeoProjection::eGeographic);
    if (cs.m_type == CGeoProjection::eGeographic)
        return pts;
    // Starting on the system's own effective ellipsoid keeps the datum change out of the
    // preparation of the points.
    const CGeoProjection geo = System(CGeoProjection::eGeographic, cs.GetEffectiveEllipsoid());
    CVectorTransformerAdvanced tr;
    tr.SetSourceCS(&geo);
    tr.SetDestanationCS(&cs);
    for (CVectorPoint& p : pts)
        tr.TransformPoint(&p, &p, 0);
    return pts;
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
        // Each pair is run both ways with one transformer; src and dst name the systems as they
        // are for the current direction.
        for (int dir : {0, 1}) {
            const CGeoProjection& src = dir ? pair.to : pair.from;
            const CGeoProjection& dst = dir ? pair.from : pair.to;
            const CGeoProjection& table = src.m_type == CGeoProjection::eGeocentric ? dst : src; // any finite points do for geocentric
            // For a geocentric source these are coordinates of the other system read as geocentric
            // metres. When they are degrees, the points lie near the Earth's centre and the
            // latitude may be NaN, so the comparison must accept NaN on both sides.
            std::vector<CVectorPoint> in = PointsIn(table);
            // The same table in degrees: geo[i] is the place that in[i] was made from, and its
            // latitude sets the scale in Apart.
            const std::vector<CVectorPoint> geo = GeoTable(MeridianDeg(table), table.m_type == CGeoProjection::eGeographic);
            for (size_t i = 0; i < in.size(); ++i)
                in[i].value = int64_t(i);
            // The value -1 appears nowhere in the input, so it shows whether the conversion
            // touched the output's value.
            std::vector<CVectorPoint> batch(in.size(), CVectorPoint{0, 0, 0, -1});
            tr.TransformPoints(in.data(), batch.data(), in.size(), dir);
            std::vector<CVectorPoint> inPlace = in;
            // Input and output are the same array here, so a coordinate written too early would
            // spoil the points still to be read.
            tr.TransformPoints(inPlace.data(), inPlace.data(), inPlace.size(), dir);
            const bool copied = src.m_type == CGeoProjection::eNone || dst.m_type == CGeoProjection::eNone;
            const bool datum = !copied && src.GetEffectiveEllipsoid() != dst.GetEffectiveEllipsoid();
            for (size_t i = 0; i < in.size(); ++i) {
                CVectorPoint one{0, 0, 0, -1};
                tr.TransformPoint(&in[i], &one, dir);
                const auto where = ::testing::Message() << "pair " << pair.from.m_type << char(pair.from.m_ellipsoid)
                                                        << " -> " << pair.to.m_type << char(pair.to.m_ellipsoid)
                                                        << " dir " << dir << " point " << in[i].x << ", " << in[i].y;
                // Arrays may be computed by another route than single points, so a micrometre is
                // allowed between them.
                EXPECT_LE(Apart(dst, batch[i], one, geo[i].y), 1e-6) << where << ": " << batch[i].x << " " << one.x << " / "
                                                           << batch[i].y << " " << one.y;
                // In place and into another array must agree to the last bit. NaN is let through
                // because it is not equal even to itself.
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
    // A point on the polar axis, one at longitude 180 on the equator, and one at 270 that is 5 m
    // above the ellipsoid. The checks ask for equality: these answers must come out without
    // rounding.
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
        const auto rows = LoadFixture(QString::fromLatin1(pair.fixture));
        ASSERT_GE(rows.size(), 30u) << pair.fixture;
        std::vector<CVectorPoint> a, b;
        // TransformPoints takes plain arrays, so the rows are split in two; index i still ties a
        // point to its reference.
        for (const SRefPoint& r : rows) {
            a.push_back(r.in);
            b.push_back(r.out);
        }
        CVectorTransformerAdvanced tr;
        ASSERT_EQ(tr.SetSourceCS(&pair.from), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&pair.to), nullptr);
        std::vector<CVectorPoint> fwd(a.size()), back(b.size());
        tr.TransformPoints(a.data(), fwd.data(), a.size(), 0);
        // Starts from the reference points, so the two directions are judged independently of each
        // other.
        tr.TransformPoints(b.data(), back.data(), b.size(), 1);
        double worstFwd = 0, worstBack = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            worstFwd = std::max(worstFwd, ErrorMetres(pair.to, fwd[i], b[i]));
            worstBack = std::max(worstBack, ErrorMetres(pair.from, back[i], a[i]));
        }
        // A millimetre also applies to the fixtures with a datum change, for which the one-point
        // test allows 3.5 mm.
        EXPECT_LE(worstFwd, kMm) << pair.fixture << " forward, metres";
        EXPECT_LE(worstBack, kMm) << pair.fixture << " back, metres";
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
        // The line runs from longitude 36.5 to 42.35 and from latitude 40 to 67.3, slightly past
        // the zone edge at 42. Heights and values differ from point to point, so a mix-up of
        // points would be noticed.
        for (int i = 0; i < 40; ++i) {
            CVectorPoint p{36.5 + i * 0.15, 40 + i * 0.7, 10.0 * i, i * 3};
            toGk.TransformPoint(&p, &p, 0);
            prim.m_points.push_back(p);
        }
    }
    // The part sizes must add up to the 40 points.
    prim.m_partSizes = {25, 15};

    // Reprojecting a primitive in place.
    CVectorPrimitive moved = prim;
    moved.ProcessByTransformer(&one, nullptr);
    for (size_t i = 0; i < prim.m_points.size(); ++i) {
        CVectorPoint p;
        one.TransformPoint(&prim.m_points[i], &p, 0);
        // The latitude passed is 0 because Apart does not use it for this kind of system: its
        // coordinates are metres already.
        EXPECT_LE(Apart(utm37, moved.m_points[i], p, 0), 1e-6) << i;
        EXPECT_EQ(moved.m_points[i].value, prim.m_points[i].value);
    }

    // Screen points of the reprojecting transformer: every point kept and on its place, with and
    // without the displacement.
    CGrowBuffer* points = new CGrowBuffer(4096, 0);
    CGrowBuffer* parts = new CGrowBuffer(1024, 0);
    {
        CVectorTransformerAdvanced tr(points, parts);
        tr.SetSourceCS(&gk7);
        tr.SetDestanationCS(&utm37);
        tr.SetViewPosition(200000, 9000000, 0.001);
        // The window reaches a thousand million units to each side, so clipping removes nothing
        // and the points can be matched by index. The corner called clipMin holds the larger y.
        const C2DPointF clipMin{-1e9f, 1e9f}, clipMax{1e9f, -1e9f};
        C2DPointF* screen = nullptr;
        int* sizes = nullptr;
        int total = 0;
        // The return value is the number of parts. ASSERT guards this and the total, since the
        // loops below index the returned arrays by them.
        ASSERT_EQ(tr.TransformPrimitive(&prim, &screen, &sizes, &clipMin, &clipMax, &total, false), 2);
        ASSERT_EQ(total, 40);
        EXPECT_EQ(sizes[0], 25);
        EXPECT_EQ(sizes[1], 15);
        for (int i = 0; i < total; ++i) {
            C2DPointF s;
            tr.MapToScreen(&prim.m_points[size_t(i)], &s);
            EXPECT_NEAR(screen[i].x, s.x, 1e-3) << i;
            EXPECT_NEAR(screen[i].y, s.y, 1e-3) << i;
        }
        const C2DPoint p1{0, 0}, p2{10, 5};
        tr.SetSourceDisplacement(&p1, &p2);
        POINT* ints = nullptr;
        ASSERT_EQ(tr.TransformPrimitiveWithDisp(&prim, &ints, &sizes, &clipMin, &clipMax, &total, false), 2);
        ASSERT_EQ(total, 40);
        for (int i = 0; i < total; ++i) {
            POINT s;
            // Integer points are compared without a tolerance: the array route and the one-point
            // route must round to the same pixel.
            tr.MapToScreenWithDispI(&prim.m_points[size_t(i)], &s);
            EXPECT_EQ(ints[i].x, s.x) << i;
            EXPECT_EQ(ints[i].y, s.y) << i;
        }
    }
    points->Release();
    parts->Release();
}
