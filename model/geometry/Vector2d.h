// A direction or difference vector in the plane.
#pragma once
#include "model/geometry/PlaneGeometry.h"

#include <cmath>

// Holds a plane vector of two doubles, made from components or as the difference b - a of two
// points. Arithmetic works in place, and GetAngle passes the components to GetVectorAngle, so it
// shares that function's angle convention.
class CVector2d {
public:
    double x = 0;
    double y = 0;

    CVector2d() = default;
    CVector2d(double vx, double vy) : x(vx), y(vy) {}
    // Accepts any point type whose x and y can be added; (1, 2) and (4, 6) give the vector (3, 4).
    template <class P>
        requires requires(const P& p) { p.x + p.y; }
    CVector2d(const P& a, const P& b) : x(b.x - a.x), y(b.y - a.y)
    {
    }

    template <class P>
    void Init(const P& a, const P& b)
    {
        x = b.x - a.x;
        y = b.y - a.y;
    }

    CVector2d& operator+=(const CVector2d& v)
    {
        x += v.x;
        y += v.y;
        return *this;
    }
    CVector2d& operator-=(const CVector2d& v)
    {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    CVector2d& operator*=(double k)
    {
        x *= k;
        y *= k;
        return *this;
    }
    // Dot product.
    double operator*(const CVector2d& v) const { return x * v.x + y * v.y; }
    // Cross product (z of the 3-D cross product).
    double MulVec(const CVector2d& v) const { return x * v.y - y * v.x; }
    double GetMod2() const { return x * x + y * y; }
    double GetMod() const { return std::sqrt(x * x + y * y); }
    void Normalize()
    {
        const double len = GetMod();
        // The zero vector has no direction and stays as it is, where a division would give NaN.
        if (len > 0) {
            x /= len;
            y /= len;
        }
    }
    double GetAngle() const { return GetVectorAngle(x, y); }
    bool IsEmpty() const { return x == 0 && y == 0; }
};
