/*
 * Computes angles, segment distances and line crossings from double coordinates.
 * GetDistBetweenLines rests on GetDistPointToLine, and the segmentsOnly form of
 * GetLinesIntersection on the parametric one. Positions along a line run from 0 at its first point
 * to 1 at its second.
 */
#include "model/geometry/PlaneGeometry.h"

double GetVectorAngle(double dx, double dy)
{
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) return 0;
    const double s = dy / len;
    // asin covers only the right half plane, so the left half is mirrored: (-1, 0) gives pi. (0,
    // -1) reaches the last return and gives 3pi/2.
    if (dx < 0) return c_gisPi - std::asin(s);
    if (s >= 0) return std::asin(s);
    return std::asin(s) + c_gis2Pi;
}

double GetAngleDifference(double a, double b)
{
    const double d = std::fabs(a - b);
    // The way round through zero: for 0.1 and 6.2, d is 6.1 and e about 0.18, so e wins.
    const double e = c_gis2Pi - d;
    return d < e ? d : e;
}

double GetDistPointToLine(const C2DPoint& a, const C2DPoint& b, const C2DPoint& p, C2DPoint& q)
{
    const double rx = b.x - a.x, ry = b.y - a.y;
    const double len2 = rx * rx + ry * ry;
    if (len2 == 0) {
        q = a;
        return GetVectorLength(a, p);
    }
    const double t = ((p.x - a.x) * rx + (p.y - a.y) * ry) / len2;
    // The foot of the perpendicular lies beyond an end, so the nearer end point is the answer.
    if (t < 0 || t > 1) {
        const double d1 = GetVectorLength(a, p);
        const double d2 = GetVectorLength(b, p);
        if (d1 < d2) {
            q = a;
            return d1;
        }
        q = b;
        return d2;
    }
    q.x = a.x + t * rx;
    q.y = a.y + t * ry;
    return GetVectorLength(q, p);
}

double GetDistBetweenLines(const C2DPoint& a, const C2DPoint& b, const C2DPoint& c, const C2DPoint& d,
                           C2DPoint& q1, C2DPoint& q2)
{
    C2DPoint n;
    double best = GetDistPointToLine(a, b, c, n);
    q1 = n;
    q2 = c;
    double dist = GetDistPointToLine(a, b, d, n);
    if (dist < best) {
        best = dist;
        q1 = n;
        q2 = d;
    }
    dist = GetDistPointToLine(c, d, a, n);
    if (dist < best) {
        best = dist;
        q1 = a;
        q2 = n;
    }
    dist = GetDistPointToLine(c, d, b, n);
    if (dist < best) {
        best = dist;
        q1 = b;
        q2 = n;
    }
    return best;
}

bool GetLinesIntersection(const C2DPoint& a, const C2DPoint& b, const C2DPoint& c, const C2DPoint& d,
                          C2DPoint& p, double& t, double& u)
{
    const double rx = b.x - a.x, ry = b.y - a.y;
    const double sx = d.x - c.x, sy = d.y - c.y;
    const double den = ry * sx - sy * rx;
    // The tolerance is relative to the products, so it works at any coordinate scale; >= also
    // catches a zero-length segment, where both sides are 0.
    if ((std::fabs(sy * rx) + std::fabs(ry * sx)) * 1e-9 >= std::fabs(den)) return false;
    t = ((c.y - a.y) * sx - (c.x - a.x) * sy) / den;
    u = ((c.y - a.y) * rx - (c.x - a.x) * ry) / den;
    p.x = a.x + t * rx;
    p.y = a.y + t * ry;
    return true;
}

bool GetLinesIntersection(const C2DPoint& a, const C2DPoint& b, const C2DPoint& c, const C2DPoint& d,
                          bool segmentsOnly, C2DPoint& p)
{
    double t = 0, u = 0;
    if (!GetLinesIntersection(a, b, c, d, p, t, u)) return false;
    if (!segmentsOnly) return true;
    return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}
