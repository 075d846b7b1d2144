// Conversions between coordinate systems against reference points computed with PROJ
// (tests/data/proj/make_fixtures.py), and the edge cases of the formulas.
#include "model/proj/VectorTransformer.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMm = 0.001;
// Geocentric to geodetic stops its iteration at 0.0001 arc second, about 3.1 mm of latitude.
constexpr double kIter = 0.0035;

struct SRefPoint {
    CVectorPoint in;
    CVectorPoint out;
};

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
    EXPECT_TRUE(cs.InitFromEPSG(code)) << code;
    return cs;
}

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
        dx = WrapDeg(dx) * 111319.49 * std::cos(want.y * kPi / 180);
        dy *= 110574.0;
    } else if (cs.m_type == CGeoProjection::eSphericalMercator) {
        // Mercator stretches by 1 / cos(latitude); compare on the ground.
        const double k = std::cos(kPi / 2 - 2 * std::atan(std::exp(-want.y / 6378137)));
        dx *= k;
        dy *= k;
    }
    const double e = std::max({std::fabs(dx), std::fabs(dy), std::fabs(got.z - want.z)});
    return std::isnan(e) ? 1e300 : e;
}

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
        ASSERT_GE(rows.size(), 30u) << pair.fixture;
        CVectorTransformerAdvanced tr;
        ASSERT_EQ(tr.SetSourceCS(&pair.from), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&pair.to), nullptr);
        double worstFwd = 0, worstBack = 0;
        for (const SRefPoint& r : rows) {
            CVectorPoint fwd;
            fwd.value = 77;
            tr.TransformPoint(&r.in, &fwd, 0);
            worstFwd = std::max(worstFwd, ErrorMetres(pair.to, fwd, r.out));
            CVectorPoint back;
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
        const double a = CVectorTransformerAdvanced::Ellipsoid(el).a;
        const double e2 = CVectorTransformerAdvanced::Ellipsoid(el).e2;
        CVectorTransformerAdvanced tr;
        const CGeoProjection cart = System(1, el), geo = System(2, el);
        ASSERT_EQ(tr.SetSourceCS(&cart), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&geo), nullptr);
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
    EXPECT_NEAR(out.x, 45, 1e-9);
    EXPECT_TRUE(std::isnan(out.y)) << out.y;
    EXPECT_TRUE(std::isnan(out.z)) << out.z;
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
    EXPECT_DOUBLE_EQ(out.x, 1113194.9079327357);
    EXPECT_DOUBLE_EQ(out.y, 15538711.096309226);
    EXPECT_EQ(out.z, 5);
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
    EXPECT_EQ(out.y, -24045010.01134709);
}

TEST(Projection, SphericalMercatorIsOnWgs84WhateverItsByte)
{
    const CGeoProjection geo = Epsg(4326), geoK = Epsg(4284);
    CVectorPoint p{37.6, 55.75, 0, 0};
    CVectorPoint ref, got;
    {
        CVectorTransformerAdvanced tr;
        const CGeoProjection sm = System(5, 'W');
        tr.SetSourceCS(&geoK);
        tr.SetDestanationCS(&sm);
        tr.TransformPoint(&p, &ref, 0);
    }
    for (int byte : {0, int('K'), int('X')}) {
        const CGeoProjection sm = System(5, byte);
        EXPECT_TRUE(sm.IsValid());
        EXPECT_EQ(sm, System(5, 'W'));
        CVectorTransformerAdvanced tr;
        ASSERT_EQ(tr.SetSourceCS(&geoK), nullptr);
        ASSERT_EQ(tr.SetDestanationCS(&sm), nullptr);
        got = CVectorPoint{};
        tr.TransformPoint(&p, &got, 0);
        EXPECT_EQ(got.x, ref.x) << byte;
        EXPECT_EQ(got.y, ref.y) << byte;
        // And the WGS-84 fast path is taken for any byte.
        CVectorTransformerAdvanced fast;
        fast.SetSourceCS(&geo);
        fast.SetDestanationCS(&sm);
        fast.TransformPoint(&p, &got, 0);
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
    for (int dir : {0, 1}) {
        CVectorTransformerAdvanced t0;
        t0.SetSourceCS(dir ? &a : &none);
        t0.SetDestanationCS(dir ? &none : &a);
        CVectorPoint q{1, 2, 3, 44}, r;
        t0.TransformPoint(&q, &r, 0);
        EXPECT_EQ(r.x, 1);
        EXPECT_EQ(r.y, 2);
        EXPECT_EQ(r.z, 3);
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
        CVectorPoint origin{c.proj.m_falseEasting, c.proj.m_falseNorthing, 0, 0};
        tr.TransformPoint(&origin, &back, 1);
        EXPECT_NEAR(back.x, 39, 1e-12);
        EXPECT_NEAR(back.y, 0, 1e-12);
        double worst = 0;
        for (double lat = -80; lat <= 84; lat += 4) {
            for (double dl = -3; dl <= 3; dl += 0.5) {
                CVectorPoint g{39 + dl, lat, 0, 0};
                tr.TransformPoint(&g, &out, 0);
                tr.TransformPoint(&out, &back, 1);
                worst = std::max(worst, std::fabs(back.y - lat) * 110574.0);
                worst = std::max(worst, std::fabs(back.x - g.x) * 111319.49 * std::cos(lat * kPi / 180));
            }
        }
        EXPECT_LT(worst, c.tol) << "metres";
    }
}
