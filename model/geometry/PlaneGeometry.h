// Free functions of the plane geometry: lengths, angles, distances, line intersections.
// Angles are radians, counter-clockwise from the positive x axis (y up).
#pragma once
#include "model/geometry/Point2D.h"

#include <cmath>

constexpr double c_gisPi = 3.141592653589793;
constexpr double c_gis2Pi = 6.283185307179586;

inline double GetVectorLength(double dx, double dy)
{
    return std::sqrt(dx * dx + dy * dy);
}
inline double GetVectorLength(const C2DPoint& a, const C2DPoint& b)
{
    return GetVectorLength(b.x - a.x, b.y - a.y);
}
inline double GetVectorLength(const CVectorPoint& a, const CVectorPoint& b)
{
    return GetVectorLength(b.x - a.x, b.y - a.y);
}

// Direction angle in [0, 2pi); 0 for the zero vector.
double GetVectorAngle(double dx, double dy);
// The smaller of |a - b| and 2pi - |a - b|; inputs are expected in [0, 2pi).
double GetAngleDifference(double a, double b);

// Distance from p to the segment a-b; q gets the nearest point of the segment.
double GetDistPointToLine(const C2DPoint& a, const C2DPoint& b, const C2DPoint& p, C2DPoint& q);
// The smallest of the four end-point-to-segment distances (crossing segments do not give 0).
double GetDistBetweenLines(const C2DPoint& a, const C2DPoint& b, const C2DPoint& c, const C2DPoint& d,
                           C2DPoint& q1, C2DPoint& q2);
// True when the lines (or, with segmentsOnly, the segments) meet; p is written unless parallel.
bool GetLinesIntersection(const C2DPoint& a, const C2DPoint& b, const C2DPoint& c, const C2DPoint& d,
                          bool segmentsOnly, C2DPoint& p);
// True unless parallel; p, t along a-b and u along c-d.
bool GetLinesIntersection(const C2DPoint& a, const C2DPoint& b, const C2DPoint& c, const C2DPoint& d,
                          C2DPoint& p, double& t, double& u);
