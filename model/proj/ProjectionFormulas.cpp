// The conversions CVectorTransformerAdvanced chains: geodetic and geocentric coordinates,
// spherical Mercator, the transverse Mercator series, Gauss-Krueger on Krasovsky (GOST R 51794-2001)
// and the SK-42 / WGS-84 datum change.
#include "model/proj/VectorTransformer.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSphereR = 6378137;
constexpr double kMercatorLatLimit = 1.5246962713820198;  // 87.35866138952294 degrees
constexpr double kMercatorYLimit = 24045010.01134709;

constexpr double WGS84_F = 0.0033528106647474805;
constexpr double WGS84_E2 = (2 - WGS84_F) * WGS84_F;
constexpr double KRAS_E2 = 0.006693421622965943;

// Longitude difference from the central meridian, wrapped into [-pi, pi).
inline double WrapLongitude(double dl)
{
    if (dl >= -kPi && dl < kPi)
        return dl;
    dl = std::fmod(dl + kPi, 2 * kPi);
    if (dl < 0)
        dl += 2 * kPi;
    return dl - kPi;
}

// sin and cos of a small angle by their series, exact to rounding for |d| < 0.01.
inline void SinCosSmall(double d, double& s, double& c)
{
    if (std::fabs(d) >= 0.01) {
        s = std::sin(d);
        c = std::cos(d);
        return;
    }
    const double d2 = d * d;
    s = d * (1 - d2 / 6 * (1 - d2 / 20 * (1 - d2 / 42 * (1 - d2 / 72))));
    c = 1 - d2 / 2 * (1 - d2 / 12 * (1 - d2 / 30 * (1 - d2 / 56)));
}

inline double ScaleOf(const CGeoProjection& cs)
{
    return cs.m_type == CGeoProjection::eTransverseMercator ? 0.9996 : 1.0;
}

}  // namespace

const CVectorTransformerAdvanced::SEllipsoid CVectorTransformerAdvanced::sm_ellipsoids[2] = {
    {6378245, 0.003352329869259135, KRAS_E2, KRAS_E2 * KRAS_E2, KRAS_E2 * KRAS_E2 * KRAS_E2,
     0.006738525414683491},
    {6378137, WGS84_F, WGS84_E2, WGS84_E2 * WGS84_E2, WGS84_E2 * WGS84_E2 * WGS84_E2,
     WGS84_E2 / (1 - WGS84_E2)},
};

double CVectorTransformerAdvanced::GRD2RAD(double deg) { return deg * kPi / 180; }
double CVectorTransformerAdvanced::RAD2GRD(double rad) { return rad / kPi * 180; }

void CVectorTransformerAdvanced::TR_Geograph2Space(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const SEllipsoid& el = Ellipsoid(cs.GetEffectiveEllipsoid());
    const double phi = in.first, lambda = in.second, h = in.third;
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    const double n = el.a / std::sqrt(1 - el.e2 * sinPhi * sinPhi);
    out.first = (h + n) * cosPhi * std::cos(lambda);
    out.second = (h + n) * cosPhi * std::sin(lambda);
    out.third = ((1 - el.e2) * n + h) * sinPhi;
}

void CVectorTransformerAdvanced::TR_Space2Geograph(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const SEllipsoid& el = Ellipsoid(cs.GetEffectiveEllipsoid());
    const double x = in.first, y = in.second, z = in.third;
    const double d = std::sqrt(x * x + y * y);
    if (d == 0) {
        out.first = kPi / 2 * sgn(z);
        out.second = 0;
        out.third = std::fabs(z) - el.a * std::sqrt(1 - el.e2);
        return;
    }
    // Longitude in [0, 2 pi).
    double lambda = std::atan2(y, x);
    if (lambda < 0)
        lambda += 2 * kPi;
    lambda += 0.0;  // no negative zero
    if (z == 0) {
        out.first = 0;
        out.second = lambda;
        out.third = d - el.a;
        return;
    }
    // Bowring's closed form: the parametric latitude of the point's foot, then one exact step to
    // the geodetic latitude; well below a micrometre from the exact answer at heights of aircraft.
    // sin and cos come from the tangents' parts, so that the height needs no further trigonometry.
    // Near the centre (within some 20 km) the iteration this form stands for has no value: its
    // first step's arcsine argument leaves [-1, 1]; latitude and height are NaN there, as before.
    const double b = el.a * std::sqrt(1 - el.e2);
    // The argument stays below e2 a / (2 r sqrt(1 - e2)): only then is it worked out.
    const double r2 = d * d + z * z, bound = el.e2 * el.a * el.a;
    if (!(bound * bound < 4 * r2 * b * b)) {
        const double r = std::sqrt(r2);
        const double sinC = z / r, cosC = d / r;
        if (!(std::fabs(el.e2 * el.a / r * sinC * cosC / std::sqrt(1 - el.e2 * sinC * sinC)) <= 1)) {
            out.first = out.third = std::numeric_limits<double>::quiet_NaN();
            out.second = lambda;
            return;
        }
    }
    const double ep2 = el.e2 / (1 - el.e2);
    const double ta = z * el.a, tb = d * b;
    const double rt = std::sqrt(ta * ta + tb * tb);
    const double sinT = ta / rt, cosT = tb / rt;
    const double num = z + ep2 * b * sinT * sinT * sinT;
    const double den = d - el.e2 * el.a * cosT * cosT * cosT;
    const double rp = std::sqrt(num * num + den * den);
    const double sb = num / rp, cb = den / rp;
    out.first = std::atan2(num, den);
    out.second = lambda;
    out.third = d * cb + z * sb - el.a * std::sqrt(1 - el.e2 * sb * sb);
}

void CVectorTransformerAdvanced::TR_SM_G2P(const SGeoPoint& in, SGeoPoint& out)
{
    const double phi = in.first;
    out.second = in.second * kSphereR;
    if (phi >= -kMercatorLatLimit && phi <= kMercatorLatLimit)
        out.first = std::log(std::tan(phi / 2 + kPi / 4)) * kSphereR;
    else
        out.first = phi < 0 ? -kMercatorYLimit : kMercatorYLimit;
    out.third = in.third;
}

void CVectorTransformerAdvanced::TR_SM_P2G(const SGeoPoint& in, SGeoPoint& out)
{
    const double northing = in.first;
    out.second = in.second / kSphereR;
    out.first = kPi / 2 - 2 * std::atan(std::exp(-northing / kSphereR));
    out.third = in.third;
}

void CVectorTransformerAdvanced::TR_TM_G2P(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const SEllipsoid& el = Ellipsoid(cs.GetEffectiveEllipsoid());
    const double k0 = ScaleOf(cs);
    const double phi = in.first;
    const double e2 = el.e2, e4 = el.e4, e6 = el.e6, ep2 = el.ep2;
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi), tanPhi = sinPhi / cosPhi;
    // Multiple angles from the one sincos.
    const double sin2 = 2 * sinPhi * cosPhi, cos2 = cosPhi * cosPhi - sinPhi * sinPhi;
    const double sin4 = 2 * sin2 * cos2, cos4 = cos2 * cos2 - sin2 * sin2;
    const double sin6 = sin4 * cos2 + cos4 * sin2;
    const double n = el.a / std::sqrt(1 - e2 * sinPhi * sinPhi);
    const double t = tanPhi * tanPhi;
    const double c = ep2 * cosPhi * cosPhi;
    const double a = WrapLongitude(in.second - cs.m_centralMeridian) * cosPhi;
    const double m = el.a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi -
                             (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * sin2 +
                             (15 * e4 / 256 + 45 * e6 / 1024) * sin4 - (35 * e6 / 3072) * sin6);
    const double a2 = a * a, a3 = a2 * a, a4 = a2 * a2, a5 = a4 * a, a6 = a4 * a2;
    out.second = k0 * n * (a + (1 - t + c) * a3 / 6 + (5 - 18 * t + t * t + 72 * c - 58 * ep2) * a5 / 120) +
                 cs.m_falseEasting;
    out.first = k0 * (m + n * tanPhi *
                              (a2 / 2 + (5 - t + 9 * c + 4 * c * c) * a4 / 24 +
                               (61 - 58 * t + t * t + 600 * c - 330 * ep2) * a6 / 720)) +
                cs.m_falseNorthing;
    out.third = in.third;
}

void CVectorTransformerAdvanced::TR_TM_P2G(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const SEllipsoid& el = Ellipsoid(cs.GetEffectiveEllipsoid());
    const double k0 = ScaleOf(cs);
    const double e2 = el.e2, e4 = el.e4, e6 = el.e6, ep2 = el.ep2;
    const double mu = ((in.first - cs.m_falseNorthing) / k0) / (el.a * (1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256));
    const double se = std::sqrt(1 - e2);
    const double e1 = (1 - se) / (1 + se);
    const double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_2 * e1_2;
    const double sm = std::sin(mu), cm = std::cos(mu);
    const double sin2 = 2 * sm * cm, cos2 = cm * cm - sm * sm;
    const double sin4 = 2 * sin2 * cos2, cos4 = cos2 * cos2 - sin2 * sin2;
    const double sin6 = sin4 * cos2 + cos4 * sin2, sin8 = 2 * sin4 * cos4;
    const double phi1 = mu + (3 * e1 / 2 - 27 * e1_3 / 32) * sin2 + (21 * e1_2 / 16 - 55 * e1_4 / 32) * sin4 +
                        (151 * e1_3 / 96) * sin6 + (1097 * e1_4 / 512) * sin8;
    const double sin1 = std::sin(phi1), cos1 = std::cos(phi1), tan1 = sin1 / cos1;
    const double c1 = ep2 * cos1 * cos1;
    const double t1 = tan1 * tan1;
    const double w = 1 - e2 * sin1 * sin1;
    const double n1 = el.a / std::sqrt(w);
    const double r1 = (1 - e2) * n1 / w;
    const double d = (in.second - cs.m_falseEasting) / (n1 * k0);
    const double d2 = d * d, d3 = d2 * d, d4 = d2 * d2, d5 = d4 * d, d6 = d4 * d2;
    out.first = phi1 - (n1 * tan1 / r1) * (d2 / 2 - (5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * ep2) * d4 / 24 +
                                           (61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * ep2 - 3 * c1 * c1) * d6 / 720);
    out.second = cs.m_centralMeridian + (d - (1 + 2 * t1 + c1) * d3 / 6 +
                                         (5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * ep2 + 24 * t1 * t1) * d5 / 120) /
                                            cos1;
    out.third = in.third;
}

void CVectorTransformerAdvanced::TR_Kras_Geograph2Gaus(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const double b = in.first;
    const double l = WrapLongitude(in.second - cs.m_centralMeridian);
    const double sinB = std::sin(b), cosB = std::cos(b);
    const double s = sinB * sinB, s2 = s * s, s3 = s2 * s;
    const double l2 = l * l;
    out.first = 6367558.4968 * b -
                (2 * sinB * cosB) *
                    (16002.89 + 66.9607 * s + 0.3515 * s2 -
                     l2 * (1594561.25 + 5336.535 * s + 26.79 * s2 + 0.149 * s3 +
                           l2 * (672483.4 - 811219.9 * s + 5420 * s2 - 10.6 * s3 +
                                 l2 * (278194 - 830174 * s + 572434 * s2 - 16010 * s3 +
                                       l2 * (109500 - 574700 * s + 863700 * s2 - 398600 * s3))))) +
                cs.m_falseNorthing;
    out.second = l * cosB *
                     (6378245 + 21346.1415 * s + 107.159 * s2 + 0.5977 * s3 +
                      l2 * (1070204.16 - 2136826.66 * s + 17.98 * s2 - 11.99 * s3 +
                            l2 * (270806 - 1523417 * s + 1327645 * s2 - 21701 * s3 +
                                  l2 * (79690 - 866190 * s + 1730360 * s2 - 945460 * s3)))) +
                 cs.m_falseEasting;
    out.third = in.third;
}

void CVectorTransformerAdvanced::TR_Kras_Gaus2Geograph(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const double x = in.first - cs.m_falseNorthing;
    const double y = in.second - cs.m_falseEasting;
    const double beta = x / 6367558.4968;
    const double sinBeta = std::sin(beta), cosBeta = std::cos(beta);
    const double sb2 = sinBeta * sinBeta;
    const double db = (2 * sinBeta * cosBeta) * (0.00252588685 - 0.0000149186 * sb2 + 0.00000011904 * sb2 * sb2);
    const double b0 = beta + db;
    double sd, cd;
    SinCosSmall(db, sd, cd);
    const double sinB0 = sinBeta * cd + cosBeta * sd, cosB0 = cosBeta * cd - sinBeta * sd;
    const double z0 = y / (6378245 * cosB0);
    const double s = sinB0 * sinB0, s2 = s * s, s3 = s2 * s;
    const double z2 = z0 * z0;
    const double l =
        z0 * (1 - 0.0033467108 * s - 0.0000056002 * s2 - 0.0000000187 * s3 -
              z2 * (0.16778975 + 0.16273586 * s - 0.0005249 * s2 - 0.00000846 * s3 -
                    z2 * (0.0420025 + 0.1487407 * s + 0.005942 * s2 - 0.000015 * s3 -
                          z2 * (0.01225 + 0.09477 * s + 0.03282 * s2 - 0.00034 * s3 -
                                z2 * (0.0038 + 0.0524 * s + 0.0482 * s2 + 0.0032 * s3)))));
    out.second = cs.m_centralMeridian + l;
    out.first = b0 - (2 * sinB0 * cosB0) * z2 *
                         (0.251684631 - 0.003369263 * s + 0.000011276 * s2 -
                          z2 * (0.10500614 - 0.04559916 * s + 0.00228901 * s2 - 0.00002987 * s3 -
                                z2 * (0.042858 - 0.025318 * s + 0.014346 * s2 - 0.001264 * s3 -
                                      z2 * (0.01672 - 0.0063 * s + 0.01188 * s2 - 0.00328 * s3))));
    out.third = in.third;
}

void CVectorTransformerAdvanced::TR_ChangeEl(const SGeoPoint& in, int32_t fromEllipsoid, int32_t toEllipsoid,
                                             SGeoPoint& out)
{
    constexpr double wy = 1.696847883883376e-6;
    constexpr double wz = 3.830028080765334e-6;
    const double x = in.first, y = in.second, z = in.third;
    if (fromEllipsoid == 'K' && toEllipsoid == 'W') {
        out.first = (x - wz * y + wy * z) * 0.99999978 + 23.57;
        out.second = (y + wz * x) * 0.99999978 - 140.95;
        out.third = (z - wy * x) * 0.99999978 - 79.8;
    } else if (fromEllipsoid == 'W' && toEllipsoid == 'K') {
        out.first = (x + wz * y - wy * z) * 1.00000022 - 23.57;
        out.second = (y - wz * x) * 1.00000022 + 140.95;
        out.third = (z + wy * x) * 1.00000022 + 79.8;
    } else {
        out = in;  // no other datum is known
    }
}

void CVectorTransformerAdvanced::Convert(const SGeoPoint& in, const CGeoProjection& from, const CGeoProjection& to,
                                         SGeoPoint& out)
{
    const int32_t ef = from.GetEffectiveEllipsoid();
    const int32_t et = to.GetEffectiveEllipsoid();
    CGeoProjection via;
    SGeoPoint mid;
    if (ef != et) {
        if (from.m_type == CGeoProjection::eGeocentric) {
            via.m_type = CGeoProjection::eGeocentric;
            via.m_ellipsoid = et;
            TR_ChangeEl(in, ef, et, mid);
            Convert(mid, via, to, out);
        } else if (from.m_type == CGeoProjection::eGeographic) {
            via.m_type = CGeoProjection::eGeocentric;
            via.m_ellipsoid = ef;
            TR_Geograph2Space(in, from, mid);
            Convert(mid, via, to, out);
        } else {
            via.m_type = CGeoProjection::eGeographic;
            via.m_ellipsoid = ef;
            Convert(in, from, via, mid);
            Convert(mid, via, to, out);
        }
        return;
    }

    const int ft = from.m_type, tt = to.m_type;
    if (ft == tt && (ft == CGeoProjection::eGeocentric || ft == CGeoProjection::eGeographic)) {
        out = in;
        return;
    }
    if (ft == tt && ft >= CGeoProjection::eGaussKruger && from.m_centralMeridian == to.m_centralMeridian) {
        out.first = in.first - from.m_falseNorthing + to.m_falseNorthing;
        out.second = in.second - from.m_falseEasting + to.m_falseEasting;
        out.third = in.third;
        return;
    }
    via.m_type = CGeoProjection::eGeographic;
    via.m_ellipsoid = ef;
    switch (ft) {
    case CGeoProjection::eGeocentric:
        if (tt == CGeoProjection::eGeographic) {
            TR_Space2Geograph(in, from, out);
        } else {
            TR_Space2Geograph(in, from, mid);
            Convert(mid, via, to, out);
        }
        return;
    case CGeoProjection::eGeographic:
        if (tt == CGeoProjection::eGeocentric)
            TR_Geograph2Space(in, to, out);
        else if (tt == CGeoProjection::eSphericalMercator)
            TR_SM_G2P(in, out);
        else if (tt == CGeoProjection::eGaussKruger && et == CGeoProjection::kKrasovsky)
            TR_Kras_Geograph2Gaus(in, to, out);
        else if (tt == CGeoProjection::eGaussKruger || tt == CGeoProjection::eTransverseMercator)
            TR_TM_G2P(in, to, out);
        else
            out = in;
        return;
    default:
        // Projected to geographic, then on when the target is not geographic.
        SGeoPoint& geo = tt == CGeoProjection::eGeographic ? out : mid;
        if (ft == CGeoProjection::eSphericalMercator)
            TR_SM_P2G(in, geo);
        else if (ft == CGeoProjection::eGaussKruger && ef == CGeoProjection::kKrasovsky)
            TR_Kras_Gaus2Geograph(in, from, geo);
        else
            TR_TM_P2G(in, from, geo);
        if (tt != CGeoProjection::eGeographic)
            Convert(mid, via, to, out);
        return;
    }
}
