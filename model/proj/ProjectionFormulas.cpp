// The conversions CVectorTransformerAdvanced chains: geodetic and geocentric coordinates,
// spherical Mercator, the transverse Mercator series, Gauss-Krueger on Krasovsky (GOST R 51794-2001)
// and the SK-42 / WGS-84 datum change.
#include "model/proj/VectorTransformer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using SEllipsoid = CVectorTransformerAdvanced::SEllipsoid;

// Angles in this file are radians. Degrees appear only in GRD2RAD and RAD2GRD, which
// TransformPoints applies to geographic points.
constexpr double kPi = 3.141592653589793;
constexpr double kSphereR = 6378137;
// The two limits belong together: log(tan(phi / 2 + pi / 4)) at this latitude is about 3.76991,
// and times kSphereR that is kMercatorYLimit, about 24045010. Change one without the other and
// TR_SM_G2P jumps where its clamp sets in.
constexpr double kMercatorLatLimit = 1.5246962713820198;  // 87.35866138952294 degrees
constexpr double kMercatorYLimit = 24045010.01134709;

constexpr double WGS84_F = 0.0033528106647474805;
constexpr double WGS84_E2 = (2 - WGS84_F) * WGS84_F;
// This agrees with the flattening in the first row of sm_ellipsoids: (2 - f) f with f =
// 0.00335232987 gives 0.00669342162. The row holds the flattening as a literal of its own, so both
// must be changed together.
constexpr double KRAS_E2 = 0.006693421622965943;

// Longitude difference from the central meridian, wrapped into [-pi, pi).
inline double WrapLongitude(double dl)
{
    // The usual difference is already in range and returns unchanged, without the rounding of the
    // steps below.
    if (dl >= -kPi && dl < kPi)
        return dl;
    // fmod keeps the sign of its first argument, hence the extra turn for negative remainders. For
    // dl = -4 the sum is -0.8584, the added turn makes it 5.4248, and taking pi off leaves 2.2832,
    // which is -4 + 2 pi.
    dl = std::fmod(dl + kPi, 2 * kPi);
    if (dl < 0)
        dl += 2 * kPi;
    return dl - kPi;
}

// sin and cos of a small angle by their series, exact to rounding for |d| < 0.25.
inline void SinCosSmall(double d, double& s, double& c)
{
    // Written as a negated "less than" so that NaN also takes this branch and comes out of the
    // library calls as NaN.
    if (!(std::fabs(d) < 0.25)) {
        s = std::sin(d);
        c = std::cos(d);
        return;
    }
    // Products with the reciprocals: a division costs as much as the rest of the series.
    const double d2 = d * d;
    // The datum change and points close to a central meridian give very small angles, for which
    // two correction terms are enough.
    if (d2 < 4e-6) {
        // |d| < 0.002: the terms left out are below 1e-19 of the result.
        s = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20)));
        c = 1 - d2 * 0.5 * (1 - d2 * (1.0 / 12));
        return;
    }
    // Nested form of the Taylor series: each reciprocal is the ratio of neighbouring factorials (6
    // = 2*3, 20 = 4*5, up to 156 = 12*13), so the sine runs to d^13 and the cosine below, in the
    // same way, to d^12.
    s = d * (1 - d2 * (1.0 / 6) *
                     (1 - d2 * (1.0 / 20) *
                              (1 - d2 * (1.0 / 42) *
                                       (1 - d2 * (1.0 / 72) * (1 - d2 * (1.0 / 110) * (1 - d2 * (1.0 / 156)))))));
    c = 1 - d2 * 0.5 *
                (1 - d2 * (1.0 / 12) *
                         (1 - d2 * (1.0 / 30) *
                                  (1 - d2 * (1.0 / 56) * (1 - d2 * (1.0 / 90) * (1 - d2 * (1.0 / 132))))));
}

// sin and cos of (an angle + d) from those of the angle, d small.
inline void TurnBySmall(double s, double c, double d, double& so, double& co)
{
    // The angle-sum formulas. s and c are taken by value, so the results may be written over the
    // variables they came from. A caller that subtracts an angle passes it with a minus sign.
    double sd, cd;
    SinCosSmall(d, sd, cd);
    so = s * cd + c * sd;
    co = c * cd - s * sd;
}

// arcsin of |x| < 1e-4 to rounding.
inline double AsinSmall(double x) { return x * (1 + x * x / 6); }

// Largest sine of a turn that TransformPoints hands to AsinSmall. The first term left out there is
// 3/40 x^4 of the result, at most 7.5e-18 at this bound and so below the rounding of a double.
constexpr double kSmallTurn = 1e-4;

// The type alone decides the scale on the central meridian. Gauss-Krueger on an ellipsoid other
// than Krasovsky therefore runs through the same STmForward and STmInverse as transverse Mercator,
// but with scale 1.
inline double ScaleOf(const CGeoProjection& cs)
{
    return cs.m_type == CGeoProjection::eTransverseMercator ? 0.9996 : 1.0;
}

// Longitude of (x, y) in [0, 2 pi).
inline double LongitudeOf(double x, double y)
{
    double lambda = std::atan2(y, x);
    if (lambda < 0)
        lambda += 2 * kPi;
    // atan2 gives -0.0 for y = -0.0 and positive x, and the test above does not catch it because
    // -0.0 < 0 is false. Adding +0.0 turns it into +0.0.
    return lambda + 0.0;  // no negative zero
}

// A longitude moved back into [0, 2 pi).
inline double NormalLongitude(double lambda)
{
    // One turn is enough for angles up to a turn outside the range: -0.1 becomes 6.1832.
    if (lambda < 0)
        lambda += 2 * kPi;
    else if (lambda >= 2 * kPi)
        lambda -= 2 * kPi;
    // Reached with angles further out. 20 becomes 13.7168 above, still over 2 pi, and fmod brings
    // it to 1.1504.
    if (lambda < 0 || lambda > 2 * kPi) {
        lambda = std::fmod(lambda, 2 * kPi);
        if (lambda < 0)
            lambda += 2 * kPi;
    }
    return lambda + 0.0;
}

// Takes sines and cosines instead of angles, so that TransformPoints can pass values it already
// carries. The angles must be on the ellipsoid that a and e2 describe.
inline void GeodeticToGeocentric(double sinPhi, double cosPhi, double sinLambda, double cosLambda, double h,
                                 double a, double e2, double& x, double& y, double& z)
{
    // n is the radius of curvature in the prime vertical. On the equator it equals a, so x^2 + y^2
    // is (a + h)^2; at a pole the z below becomes a sqrt(1 - e2) + h, the semi-minor axis plus the
    // height.
    const double n = a / std::sqrt(1 - e2 * sinPhi * sinPhi);
    x = (h + n) * cosPhi * cosLambda;
    y = (h + n) * cosPhi * sinLambda;
    z = ((1 - e2) * n + h) * sinPhi;
}

// Whether the closed form below stands for the iteration at (d, z): near the centre (within
// some 20 km) the iteration's first arcsine argument leaves [-1, 1] and it has no value.
// b is the semi-minor axis.
inline bool ClosedFormHolds(double d, double z, double a, double e2, double b)
{
    // The argument stays below e2 a / (2 r sqrt(1 - e2)): only then is it worked out.
    const double r2 = d * d + z * z, bound = e2 * a * a;
    // The test bound < 2 r b in squares, which spares the root and the divisions for ordinary
    // points. On WGS-84 it passes from about 21.4 km off the centre outwards.
    if (bound * bound < 4 * r2 * b * b)
        return true;
    // r must not be zero here; both callers deal with d == 0 beforehand.
    const double r = std::sqrt(r2);
    const double sinC = z / r, cosC = d / r;
    return std::fabs(e2 * a / r * sinC * cosC / std::sqrt(1 - e2 * sinC * sinC)) <= 1;
}

// Bowring's closed form: the parametric latitude of the point's foot, then one exact step to the
// geodetic latitude, whose tangent is num / den; well below a micrometre from the exact answer at
// heights of aircraft. sin and cos come from the tangents' parts, so that the height needs no
// further trigonometry. ep2 is the second eccentricity squared; w is sqrt(1 - e2 sin^2 phi).
inline void Bowring(double d, double z, double a, double e2, double b, double ep2, double& num, double& den,
                    double& sinPhi, double& cosPhi, double& h, double& w)
{
    // ta / tb is the tangent of the parametric latitude. Dividing both by their hypotenuse gives
    // its sine and cosine without a trigonometric call, and the sine keeps the sign of z.
    const double ta = z * a, tb = d * b;
    const double it = 1 / std::sqrt(ta * ta + tb * tb);
    const double sinT = ta * it, cosT = tb * it;
    num = z + ep2 * b * sinT * sinT * sinT;
    den = d - e2 * a * cosT * cosT * cosT;
    const double ip = 1 / std::sqrt(num * num + den * den);
    sinPhi = num * ip;
    cosPhi = den * ip;
    w = std::sqrt(1 - e2 * sinPhi * sinPhi);
    // The height as a projection on the ellipsoid's normal. It has no division by cosPhi, which d
    // / cosPhi - n would need, so it stays accurate near the poles; on the equator it reduces to d
    // - a.
    h = d * cosPhi + z * sinPhi - a * w;
}

// The transverse Mercator forward series of one system.
struct STmForward {
    double a, e2, ep2, k0, centralMeridian, falseNorthing, falseEasting;
    double m0, m2, m4, m6;  // meridian arc: a (m0 phi - m2 sin 2phi + m4 sin 4phi - m6 sin 6phi)

    // The coefficients depend on the ellipsoid alone and are worked out once, so one object serves
    // a whole run of points. On WGS-84 m0 is about 0.9983243.
    STmForward(const SEllipsoid& el, const CGeoProjection& cs)
        : a(el.a), e2(el.e2), ep2(el.ep2), k0(ScaleOf(cs)), centralMeridian(cs.m_centralMeridian),
          falseNorthing(cs.m_falseNorthing), falseEasting(cs.m_falseEasting),
          m0(1 - el.e2 / 4 - 3 * el.e4 / 64 - 5 * el.e6 / 256),
          m2(3 * el.e2 / 8 + 3 * el.e4 / 32 + 45 * el.e6 / 1024), m4(15 * el.e4 / 256 + 45 * el.e6 / 1024),
          m6(35 * el.e6 / 3072)
    {
    }

    // w is sqrt(1 - e2 sin^2 phi).
    void Run(double phi, double lambda, double sinPhi, double cosPhi, double w, double& northing, double& easting) const
    {
        const double tanPhi = sinPhi / cosPhi;
        // Multiple angles from the one sincos.
        const double sin2 = 2 * sinPhi * cosPhi, cos2 = cosPhi * cosPhi - sinPhi * sinPhi;
        // Double-angle formulas, then the sum 4 phi + 2 phi for the sixth multiple; the arc series
        // needs no more calls to sin.
        const double sin4 = 2 * sin2 * cos2, cos4 = cos2 * cos2 - sin2 * sin2;
        const double sin6 = sin4 * cos2 + cos4 * sin2;
        const double n = a / w;
        const double t = tanPhi * tanPhi;
        const double c = ep2 * cosPhi * cosPhi;
        // The wrap keeps zones at the 180-degree meridian whole: with a central meridian of 177
        // degrees and a longitude of -179, the raw difference of -356 degrees becomes 4. Callers
        // may thus pass an unwrapped longitude.
        const double l = WrapLongitude(lambda - centralMeridian) * cosPhi;
        const double m = a * (m0 * phi - m2 * sin2 + m4 * sin4 - m6 * sin6);
        const double l2 = l * l, l3 = l2 * l, l4 = l2 * l2, l5 = l4 * l, l6 = l4 * l2;
        // Odd powers of l, so points mirrored about the central meridian get opposite offsets from
        // the false easting. The northing below has even powers only and is the same for both.
        easting = k0 * n *
                      (l + (1 - t + c) * l3 * (1.0 / 6) + (5 - 18 * t + t * t + 72 * c - 58 * ep2) * l5 * (1.0 / 120)) +
                  falseEasting;
        northing = k0 * (m + n * tanPhi *
                                 (l2 * 0.5 + (5 - t + 9 * c + 4 * c * c) * l4 * (1.0 / 24) +
                                  (61 - 58 * t + t * t + 600 * c - 330 * ep2) * l6 * (1.0 / 720))) +
                   falseNorthing;
    }
};

// The transverse Mercator inverse series of one system: phi = phi1 - dPhi, lambda = central
// meridian + dLambda.
struct STmInverse {
    double a, e2, ep2, k0, falseNorthing, falseEasting;
    double arc;  // a (1 - e2/4 - 3e4/64 - 5e6/256)
    double e1, e1_2, e1_3, e1_4;

    STmInverse(const SEllipsoid& el, const CGeoProjection& cs)
        : a(el.a), e2(el.e2), ep2(el.ep2), k0(ScaleOf(cs)), falseNorthing(cs.m_falseNorthing),
          falseEasting(cs.m_falseEasting), arc(el.a * (1 - el.e2 / 4 - 3 * el.e4 / 64 - 5 * el.e6 / 256))
    {
        // e1 is the small parameter in which the series from mu to the footpoint latitude is
        // written; its powers are kept because Run uses them for each point.
        const double se = std::sqrt(1 - e2);
        e1 = (1 - se) / (1 + se);
        e1_2 = e1 * e1;
        e1_3 = e1_2 * e1;
        e1_4 = e1_2 * e1_2;
    }

    // Gives the result in parts: the footpoint latitude phi1 with its sine and cosine, and the two
    // corrections. TR_TM_P2G just adds them up, while TransformPoints also turns sin1 and cos1 by
    // -dPhi and so avoids computing them afresh.
    void Run(double northing, double easting, double& phi1, double& sin1, double& cos1, double& dPhi,
             double& dLambda) const
    {
        // The rectifying latitude: the meridian arc without false northing and scale, divided by
        // the arc length per radian. A northing equal to the false northing gives 0, the equator.
        const double mu = ((northing - falseNorthing) / k0) / arc;
        const double sm = std::sin(mu), cm = std::cos(mu);
        const double sin2 = 2 * sm * cm, cos2 = cm * cm - sm * sm;
        const double sin4 = 2 * sin2 * cos2, cos4 = cos2 * cos2 - sin2 * sin2;
        const double sin6 = sin4 * cos2 + cos4 * sin2, sin8 = 2 * sin4 * cos4;
        // The footpoint latitude, that of the point on the central meridian with the same
        // northing.
        phi1 = mu + (3 * e1 / 2 - 27 * e1_3 / 32) * sin2 + (21 * e1_2 / 16 - 55 * e1_4 / 32) * sin4 +
               (151 * e1_3 / 96) * sin6 + (1097 * e1_4 / 512) * sin8;
        sin1 = std::sin(phi1);
        cos1 = std::cos(phi1);
        const double tan1 = sin1 / cos1;
        const double c1 = ep2 * cos1 * cos1;
        const double t1 = tan1 * tan1;
        // Unlike the w of STmForward and Bowring, this one is the square without the root. The
        // next two lines rely on it: n1 is a / w^(1/2) and r1 comes to a (1 - e2) / w^(3/2).
        const double w = 1 - e2 * sin1 * sin1;
        const double n1 = a / std::sqrt(w);
        const double r1 = (1 - e2) * n1 / w;
        const double d = (easting - falseEasting) / (n1 * k0);
        const double d2 = d * d, d3 = d2 * d, d4 = d2 * d2, d5 = d4 * d, d6 = d4 * d2;
        // Even powers of d, so the correction vanishes on the central meridian. The caller
        // subtracts it from phi1.
        dPhi = (n1 * tan1 / r1) * (d2 / 2 - (5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * ep2) * d4 / 24 +
                                   (61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * ep2 - 3 * c1 * c1) * d6 / 720);
        dLambda = (d - (1 + 2 * t1 + c1) * d3 / 6 +
                   (5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * ep2 + 24 * t1 * t1) * d5 / 120) /
                  cos1;
    }
};

// Gauss-Krueger forward on Krasovsky: B, the longitude difference l (wrapped) and sin B, cos B.
inline void KrasForward(double b, double l, double sinB, double cosB, const CGeoProjection& cs, double& northing,
                        double& easting)
{
    // l has to come in already wrapped, in contrast to STmForward::Run, which wraps for itself.
    // Both callers use WrapLongitude for this. The series are polynomials in sin^2 B, nested by
    // powers of l^2.
    const double s = sinB * sinB, s2 = s * s, s3 = s2 * s;
    const double l2 = l * l;
    // The terms without l are the meridian arc: at the pole sin 2B is zero, leaving 6367558.4968 *
    // pi / 2, about 10002 km, plus the false northing. No scale factor is applied, as it is 1 for
    // this projection.
    northing = 6367558.4968 * b -
               (2 * sinB * cosB) *
                   (16002.89 + 66.9607 * s + 0.3515 * s2 -
                    l2 * (1594561.25 + 5336.535 * s + 26.79 * s2 + 0.149 * s3 +
                          l2 * (672483.4 - 811219.9 * s + 5420 * s2 - 10.6 * s3 +
                                l2 * (278194 - 830174 * s + 572434 * s2 - 16010 * s3 +
                                      l2 * (109500 - 574700 * s + 863700 * s2 - 398600 * s3))))) +
               cs.m_falseNorthing;
    easting = l * cosB *
                  (6378245 + 21346.1415 * s + 107.159 * s2 + 0.5977 * s3 +
                   l2 * (1070204.16 - 2136826.66 * s + 17.98 * s2 - 11.99 * s3 +
                         l2 * (270806 - 1523417 * s + 1327645 * s2 - 21701 * s3 +
                               l2 * (79690 - 866190 * s + 1730360 * s2 - 945460 * s3)))) +
              cs.m_falseEasting;
}

// Gauss-Krueger inverse on Krasovsky from the offsets x (north) and y (east) of the false origin:
// phi = b0 - dPhi, lambda = central meridian + l.
inline void KrasInverse(double x, double y, double& b0, double& sinB0, double& cosB0, double& dPhi, double& l)
{
    // x is the offset with the false northing already taken off; the callers subtract it, whereas
    // STmInverse::Run does so itself.
    const double beta = x * (1 / 6367558.4968);
    const double sinBeta = std::sin(beta), cosBeta = std::cos(beta);
    const double sb2 = sinBeta * sinBeta;
    const double db = (2 * sinBeta * cosBeta) * (0.00252588685 - 0.0000149186 * sb2 + 0.00000011904 * sb2 * sb2);
    b0 = beta + db;
    // db is at most a few thousandths of a radian, so the sine and cosine of b0 follow from those
    // of beta by the short series.
    TurnBySmall(sinBeta, cosBeta, db, sinB0, cosB0);
    // First approximation of the longitude difference, in radians; the series below corrects it by
    // powers of its square. With y = 0 both l and dPhi come out as zero and b0 is the latitude.
    const double z0 = y / (6378245 * cosB0);
    const double s = sinB0 * sinB0, s2 = s * s, s3 = s2 * s;
    const double z2 = z0 * z0;
    l = z0 * (1 - 0.0033467108 * s - 0.0000056002 * s2 - 0.0000000187 * s3 -
              z2 * (0.16778975 + 0.16273586 * s - 0.0005249 * s2 - 0.00000846 * s3 -
                    z2 * (0.0420025 + 0.1487407 * s + 0.005942 * s2 - 0.000015 * s3 -
                          z2 * (0.01225 + 0.09477 * s + 0.03282 * s2 - 0.00034 * s3 -
                                z2 * (0.0038 + 0.0524 * s + 0.0482 * s2 + 0.0032 * s3)))));
    dPhi = (2 * sinB0 * cosB0) * z2 *
           (0.251684631 - 0.003369263 * s + 0.000011276 * s2 -
            z2 * (0.10500614 - 0.04559916 * s + 0.00228901 * s2 - 0.00002987 * s3 -
                  z2 * (0.042858 - 0.025318 * s + 0.014346 * s2 - 0.001264 * s3 -
                        z2 * (0.01672 - 0.0063 * s + 0.01188 * s2 - 0.00328 * s3))));
}

// The SK-42 / WGS-84 change between geocentric coordinates, either way:
// X' = (X + r1 Y + r2 Z) k + tx, Y' = (Y + r3 X) k + ty, Z' = (Z + r4 X) k + tz.
struct SDatumShift {
    // The defaults make Run an identity. TransformPoints ignores the result of Set, so for an
    // unknown pair these values are what leaves the point where it was, matching the plain copy in
    // TR_ChangeEl.
    double r1 = 0, r2 = 0, r3 = 0, r4 = 0, k = 1, tx = 0, ty = 0, tz = 0;

    // false for a pair with no known change
    bool Set(int32_t fromEllipsoid, int32_t toEllipsoid)
    {
        // The two directions use the same rotations and shifts with opposite signs and a factor
        // mirrored about 1. That is the inverse to first order only: a point near the earth's
        // surface returns from a round trip with a difference of a fraction of a millimetre.
        constexpr double wy = 1.696847883883376e-6;
        constexpr double wz = 3.830028080765334e-6;
        if (fromEllipsoid == 'K' && toEllipsoid == 'W')
            *this = {-wz, wy, wz, -wy, 0.99999978, 23.57, -140.95, -79.8};
        else if (fromEllipsoid == 'W' && toEllipsoid == 'K')
            *this = {wz, -wy, -wz, wy, 1.00000022, -23.57, 140.95, 79.8};
        else
            return false;
        return true;
    }

    // The inputs are taken by value so that inputs and outputs may be the same variables, as in
    // TransformPoints. With references, the second line would read an x that the first had already
    // replaced.
    void Run(double x, double y, double z, double& xo, double& yo, double& zo) const
    {
        xo = (x + r1 * y + r2 * z) * k + tx;
        yo = (y + r3 * x) * k + ty;
        zo = (z + r4 * x) * k + tz;
    }
};

}  // namespace

// Krasovsky first, then WGS-84. After the semi-major axis and the flattening come e2, its square,
// its cube and e2 / (1 - e2); all of them follow from the flattening and have to change with it.
const CVectorTransformerAdvanced::SEllipsoid CVectorTransformerAdvanced::sm_ellipsoids[2] = {
    {6378245, 0.003352329869259135, KRAS_E2, KRAS_E2 * KRAS_E2, KRAS_E2 * KRAS_E2 * KRAS_E2,
     0.006738525414683491},
    {6378137, WGS84_F, WGS84_E2, WGS84_E2 * WGS84_E2, WGS84_E2 * WGS84_E2 * WGS84_E2,
     WGS84_E2 / (1 - WGS84_E2)},
};

double CVectorTransformerAdvanced::GRD2RAD(double deg) { return deg * kPi / 180; }
double CVectorTransformerAdvanced::RAD2GRD(double rad) { return rad / kPi * 180; }

// What the three fields of an SGeoPoint hold depends on the system: latitude, longitude and height
// for geodetic, X, Y and Z for geocentric, northing, easting and height for projected coordinates.
void CVectorTransformerAdvanced::TR_Geograph2Space(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const SEllipsoid& el = Ellipsoid(cs.GetEffectiveEllipsoid());
    const double phi = in.first, lambda = in.second;
    GeodeticToGeocentric(std::sin(phi), std::cos(phi), std::sin(lambda), std::cos(lambda), in.third, el.a, el.e2,
                         out.first, out.second, out.third);
}

void CVectorTransformerAdvanced::TR_Space2Geograph(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const SEllipsoid& el = Ellipsoid(cs.GetEffectiveEllipsoid());
    const double x = in.first, y = in.second, z = in.third;
    const double d = std::sqrt(x * x + y * y);
    // On the polar axis the longitude is undefined and set to 0, and the height is measured from
    // the semi-minor axis. On WGS-84, z = 6356852.3 gives about 100 m.
    if (d == 0) {
        out.first = kPi / 2 * sgn(z);
        out.second = 0;
        out.third = std::fabs(z) - el.a * std::sqrt(1 - el.e2);
        return;
    }
    const double lambda = LongitudeOf(x, y);
    // In the equatorial plane the answer is exact without the closed form, at any distance from
    // the axis: d = 6378237 on WGS-84 gives a height of 100.
    if (z == 0) {
        out.first = 0;
        out.second = lambda;
        out.third = d - el.a;
        return;
    }
    // Near the centre latitude and height are NaN, as the iteration gives them no value.
    const double b = el.a * std::sqrt(1 - el.e2);
    if (!ClosedFormHolds(d, z, el.a, el.e2, b)) {
        out.first = out.third = std::numeric_limits<double>::quiet_NaN();
        out.second = lambda;
        return;
    }
    double num, den, sinPhi, cosPhi, w;
    Bowring(d, z, el.a, el.e2, b, el.e2 / (1 - el.e2), num, den, sinPhi, cosPhi, out.third, w);
    // The tangent's parts keep full precision at all latitudes, while an arcsine of sinPhi would
    // lose digits near the poles.
    out.first = std::atan2(num, den);
    out.second = lambda;
}

void CVectorTransformerAdvanced::TR_SM_G2P(const SGeoPoint& in, SGeoPoint& out)
{
    const double phi = in.first;
    out.second = in.second * kSphereR;
    // The logarithm grows without bound towards the poles, so latitudes past the limit share its
    // ordinate. Latitude 89 degrees gives 24045010, which TR_SM_P2G turns back into about 87.36
    // degrees.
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
    // Undoes the logarithm of TR_SM_G2P. A northing of 0 gives atan(1) = pi / 4 and so latitude 0.
    out.first = kPi / 2 - 2 * std::atan(std::exp(-northing / kSphereR));
    out.third = in.third;
}

void CVectorTransformerAdvanced::TR_TM_G2P(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const STmForward tm(Ellipsoid(cs.GetEffectiveEllipsoid()), cs);
    const double phi = in.first, h = in.third;
    const double sinPhi = std::sin(phi);
    tm.Run(phi, in.second, sinPhi, std::cos(phi), std::sqrt(1 - tm.e2 * sinPhi * sinPhi), out.first, out.second);
    out.third = h;
}

void CVectorTransformerAdvanced::TR_TM_P2G(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const STmInverse tm(Ellipsoid(cs.GetEffectiveEllipsoid()), cs);
    double phi1, sin1, cos1, dPhi, dLambda;
    const double h = in.third;
    tm.Run(in.first, in.second, phi1, sin1, cos1, dPhi, dLambda);
    out.first = phi1 - dPhi;
    // The longitude is not brought into a range: a point 4 degrees east of a 177-degree meridian
    // comes out as 181 degrees.
    out.second = cs.m_centralMeridian + dLambda;
    out.third = h;
}

void CVectorTransformerAdvanced::TR_Kras_Geograph2Gaus(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    const double b = in.first, h = in.third;
    const double l = WrapLongitude(in.second - cs.m_centralMeridian);
    KrasForward(b, l, std::sin(b), std::cos(b), cs, out.first, out.second);
    out.third = h;
}

void CVectorTransformerAdvanced::TR_Kras_Gaus2Geograph(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out)
{
    double b0, sinB0, cosB0, dPhi, l;
    const double h = in.third;
    // KrasInverse works from the false origin, so both offsets come off here.
    KrasInverse(in.first - cs.m_falseNorthing, in.second - cs.m_falseEasting, b0, sinB0, cosB0, dPhi, l);
    out.second = cs.m_centralMeridian + l;
    out.first = b0 - dPhi;
    out.third = h;
}

void CVectorTransformerAdvanced::TR_ChangeEl(const SGeoPoint& in, int32_t fromEllipsoid, int32_t toEllipsoid,
                                             SGeoPoint& out)
{
    SDatumShift shift;
    if (!shift.Set(fromEllipsoid, toEllipsoid)) {
        out = in;  // no other datum is known
        return;
    }
    shift.Run(in.first, in.second, in.third, out.first, out.second, out.third);
}

// Goes one step at a time and calls itself for the rest. Gauss-Krueger on 'K' to geographic on 'W'
// runs through geographic on 'K', geocentric on 'K', the datum change to geocentric on 'W', and
// then geographic on 'W'.
void CVectorTransformerAdvanced::Convert(const SGeoPoint& in, const CGeoProjection& from, const CGeoProjection& to,
                                         SGeoPoint& out)
{
    const int32_t ef = from.GetEffectiveEllipsoid();
    const int32_t et = to.GetEffectiveEllipsoid();
    CGeoProjection via;
    SGeoPoint mid;
    // The datum change works on geocentric coordinates, so each branch moves the source a step
    // nearer to that form. The first branch gives via the target's ellipsoid, which ends this part
    // of the recursion.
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
    // Within one projection and meridian only the false origin differs, so the series and their
    // rounding are skipped. With false eastings of 500000 and 0, an easting of 512000 becomes
    // 12000.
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
        // Gauss-Krueger has two routes: the Krasovsky polynomials on that ellipsoid, the
        // transverse Mercator series on others. TransformPoints makes the same choice with
        // krasFrom and krasTo, and the two must stay in step.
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
        // geo refers to out when the geographic result is final, otherwise to mid, from which the
        // call below goes on.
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

// Points carry easting or longitude in x and northing or latitude in y, the reverse of SGeoPoint's
// order, with geographic angles in degrees. The chain reads a block completely before writing it,
// so there in and out may be the same array.
void CVectorTransformerAdvanced::TransformPoints(const CVectorPoint* in, CVectorPoint* out, size_t count,
                                                 int direction) const
{
    const int dir = direction ? 1 : 0;
    const CGeoProjection& from = *m_from[dir];
    const CGeoProjection& to = *m_to[dir];
    const int32_t ef = from.GetEffectiveEllipsoid(), et = to.GetEffectiveEllipsoid();
    const int ft = from.m_type, tt = to.m_type;
    // Copies, shifts, the spherical Mercator short cuts and geocentric sources go point by point;
    // every other pair runs the chain below with the sines and cosines carried along.
    const bool chained = ft != CGeoProjection::eNone && tt != CGeoProjection::eNone && from != to &&
                         ft != CGeoProjection::eGeocentric && (ef != et || ft != tt) &&
                         !(ef == et && ((ft == CGeoProjection::eGeographic && tt == CGeoProjection::eSphericalMercator) ||
                                        (ft == CGeoProjection::eSphericalMercator && tt == CGeoProjection::eGeographic)));
    // Equal types on one ellipsoid end up here as well, even when their central meridians differ,
    // since the chain is meant for a change of type or ellipsoid.
    if (!chained) {
        for (size_t i = 0; i < count; ++i)
            TransformPoint(&in[i], &out[i], dir);
        return;
    }

    const bool datum = ef != et;
    // The longitude's sine and cosine are needed only on the way through geocentric coordinates.
    const bool geocentric = datum || tt == CGeoProjection::eGeocentric;
    const SEllipsoid elF = Ellipsoid(ef), elT = Ellipsoid(et);
    const bool krasFrom = ft == CGeoProjection::eGaussKruger && ef == CGeoProjection::kKrasovsky;
    const bool krasTo = tt == CGeoProjection::eGaussKruger && et == CGeoProjection::kKrasovsky;
    // Local copies, so the writes through out cannot alter the parameters during the loops.
    const CGeoProjection src = from, dst = to;
    // Taken once: the sine and cosine of a point's longitude then follow by turning these through
    // its dLambda.
    const double sinMeridian = std::sin(src.m_centralMeridian), cosMeridian = std::cos(src.m_centralMeridian);
    const STmInverse tmFrom(elF, src);
    const STmForward tmTo(elT, dst);
    SDatumShift shift;
    if (datum)
        shift.Set(ef, et);
    // The same derived values that TR_Space2Geograph works out for each point.
    const double bT = elT.a * std::sqrt(1 - elT.e2), ep2T = elT.e2 / (1 - elT.e2);
    CGeoProjection viaT;
    viaT.m_type = CGeoProjection::eGeocentric;
    viaT.m_ellipsoid = et;

    // Each step runs over a block of points before the next: short loops whose points overlap
    // in the processor instead of one long chain per point.
    constexpr size_t kBlock = 64;
    // Scratch space for one block, refilled each time. The longitude sines and cosines, x, y, z
    // and wB are filled only on the geocentric route and must not be read on the other.
    double phiB[kBlock], lambdaB[kBlock], hB[kBlock], sinPhiB[kBlock], cosPhiB[kBlock];
    double sinLambdaB[kBlock], cosLambdaB[kBlock], xB[kBlock], yB[kBlock], zB[kBlock];
    double wB[kBlock];  // sqrt(1 - e2 sin^2 phi) on the target's ellipsoid, once back from geocentric
    for (size_t start = 0; start < count; start += kBlock) {
        // The last block may be short: 150 points run as 64, 64 and 22.
        const size_t n = std::min(kBlock, count - start);
        const CVectorPoint* pin = in + start;
        CVectorPoint* pout = out + start;

        // Geodetic on the source's ellipsoid.
        if (ft == CGeoProjection::eGeographic || ft == CGeoProjection::eSphericalMercator) {
            for (size_t j = 0; j < n; ++j) {
                double phi, lambda;
                if (ft == CGeoProjection::eGeographic) {
                    phi = GRD2RAD(pin[j].y);
                    lambda = GRD2RAD(pin[j].x);
                } else {
                    // The same formulas as TR_SM_P2G; a change there has to be made here too.
                    lambda = pin[j].x / kSphereR;
                    phi = kPi / 2 - 2 * std::atan(std::exp(-pin[j].y / kSphereR));
                }
                phiB[j] = phi;
                lambdaB[j] = lambda;
                hB[j] = pin[j].z;
                sinPhiB[j] = std::sin(phi);
                cosPhiB[j] = std::cos(phi);
                if (geocentric) {
                    sinLambdaB[j] = std::sin(lambda);
                    cosLambdaB[j] = std::cos(lambda);
                }
            }
        } else {
            for (size_t j = 0; j < n; ++j) {
                const double px = pin[j].x, py = pin[j].y;
                double b0, sinB0, cosB0, dPhi, dLambda;
                if (krasFrom)
                    KrasInverse(py - src.m_falseNorthing, px - src.m_falseEasting, b0, sinB0, cosB0, dPhi, dLambda);
                else
                    tmFrom.Run(py, px, b0, sinB0, cosB0, dPhi, dLambda);
                hB[j] = pin[j].z;
                phiB[j] = b0 - dPhi;
                lambdaB[j] = src.m_centralMeridian + dLambda;
                // The latitude is b0 - dPhi, hence the minus sign. Turning the known sine and
                // cosine replaces two library calls per point.
                TurnBySmall(sinB0, cosB0, -dPhi, sinPhiB[j], cosPhiB[j]);
                if (geocentric)
                    TurnBySmall(sinMeridian, cosMeridian, dLambda, sinLambdaB[j], cosLambdaB[j]);
            }
        }

        if (geocentric) {
            for (size_t j = 0; j < n; ++j) {
                double x, y, z;
                GeodeticToGeocentric(sinPhiB[j], cosPhiB[j], sinLambdaB[j], cosLambdaB[j], hB[j], elF.a, elF.e2, x, y,
                                     z);
                if (datum)
                    shift.Run(x, y, z, x, y, z);
                xB[j] = x;
                yB[j] = y;
                zB[j] = z;
            }
            if (tt == CGeoProjection::eGeocentric) {
                for (size_t j = 0; j < n; ++j) {
                    pout[j].x = xB[j];
                    pout[j].y = yB[j];
                    pout[j].z = zB[j];
                }
                // A geocentric target is finished. Going on would send it into the default case of
                // the last switch, which projects.
                continue;
            }
            // Back to geodetic on the target's ellipsoid. The datum change turns the point by a few
            // arc seconds: the new angles are the old ones plus the arcsine of that small turn.
            for (size_t j = 0; j < n; ++j) {
                const double x = xB[j], y = yB[j], z = zB[j];
                const double d = std::sqrt(x * x + y * y);
                // The axis, the equatorial plane and the neighbourhood of the centre are left to
                // TR_Space2Geograph. Its angles are new, so the sine, cosine and wB that the
                // projection step reads have to be renewed as well.
                if (d == 0 || z == 0 || !ClosedFormHolds(d, z, elT.a, elT.e2, bT)) {
                    SGeoPoint geo;
                    TR_Space2Geograph(SGeoPoint{x, y, z}, viaT, geo);
                    phiB[j] = geo.first;
                    lambdaB[j] = geo.second;
                    hB[j] = geo.third;
                    sinPhiB[j] = std::sin(geo.first);
                    cosPhiB[j] = std::cos(geo.first);
                    wB[j] = std::sqrt(1 - elT.e2 * sinPhiB[j] * sinPhiB[j]);
                    continue;
                }
                const double phi = phiB[j], sinPhi = sinPhiB[j], cosPhi = cosPhiB[j], lambda = lambdaB[j];
                double num, den, sinB, cosB;
                Bowring(d, z, elT.a, elT.e2, bT, ep2T, num, den, sinB, cosB, hB[j], wB[j]);
                // Sine and cosine of the new latitude minus the old one.
                const double sinTurn = sinB * cosPhi - cosB * sinPhi, cosTurn = cosB * cosPhi + sinB * sinPhi;
                // A small sine alone could also mean a half turn, so the cosine must be positive.
                // The old latitude must lie within a quarter turn too, or one given beyond the
                // pole would be carried on. Otherwise the full arctangent is taken.
                phiB[j] = std::fabs(sinTurn) < kSmallTurn && cosTurn > 0 && std::fabs(phi) <= kPi / 2
                              ? phi + AsinSmall(sinTurn)
                              : std::atan2(num, den);
                sinPhiB[j] = sinB;
                cosPhiB[j] = cosB;
                const double id = 1 / d;
                const double sinL = y * id, cosL = x * id;
                const double sinLTurn = sinL * cosLambdaB[j] - cosL * sinLambdaB[j];
                const double cosLTurn = cosL * cosLambdaB[j] + sinL * sinLambdaB[j];
                // Close to a pole the shift of some hundred metres can turn the longitude a long
                // way, and then it is computed anew. Both branches aim at [0, 2 pi), so a source
                // longitude of -10 degrees comes out near 350.
                lambdaB[j] = std::fabs(sinLTurn) < kSmallTurn && cosLTurn > 0
                                 ? NormalLongitude(lambda + AsinSmall(sinLTurn))
                                 : LongitudeOf(x, y);
            }
        }

        // The target system.
        for (size_t j = 0; j < n; ++j) {
            const double phi = phiB[j], lambda = lambdaB[j];
            double first, second;
            switch (tt) {
            case CGeoProjection::eGeographic:
                first = RAD2GRD(phi);
                second = RAD2GRD(lambda);
                break;
            case CGeoProjection::eSphericalMercator: {
                // The height slot is a dummy: m.third is not read, and z is taken from hB below.
                SGeoPoint g{phi, lambda, 0}, m;
                TR_SM_G2P(g, m);
                first = m.first;
                second = m.second;
                break;
            }
            default:  // Gauss-Krueger or transverse Mercator; geocentric targets left above
                // KrasForward wants the wrapped difference, tmTo wraps by itself. wB is valid only
                // after the return from geocentric; without it both ellipsoids are the same and
                // the root is formed here from the carried sine.
                if (krasTo)
                    KrasForward(phi, WrapLongitude(lambda - dst.m_centralMeridian), sinPhiB[j], cosPhiB[j], dst, first,
                                second);
                else
                    tmTo.Run(phi, lambda, sinPhiB[j], cosPhiB[j],
                             geocentric ? wB[j] : std::sqrt(1 - elT.e2 * sinPhiB[j] * sinPhiB[j]), first, second);
                break;
            }
            // Back to the points' order: easting or longitude in x, northing or latitude in y. The
            // height is the source's own unless a datum change has replaced it.
            pout[j].x = second;
            pout[j].y = first;
            pout[j].z = hB[j];
        }
    }
}
