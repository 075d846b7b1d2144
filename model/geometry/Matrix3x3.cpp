/*
 * Builds, chains and inverts 2-D affine transforms in place. Rotate, RotateAtPoint and
 * ScaleAtPoint build their step in a temporary and hand it to Multiply, while Translate adds to
 * the offset directly. Angles are radians.
 */
#include "model/geometry/Matrix3x3.h"

#include <cmath>

void CMatrix3x3::Identity()
{
    *this = CMatrix3x3();
}

void CMatrix3x3::CreateRotationMatrix(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    m00 = c;
    m01 = s;
    m10 = -s;
    m11 = c;
    m20 = m21 = 0;
}

void CMatrix3x3::Rotate(double angle)
{
    CMatrix3x3 r;
    r.CreateRotationMatrix(angle);
    Multiply(r);
}

void CMatrix3x3::CreateTranslationMatrix(double dx, double dy)
{
    Identity();
    m20 = dx;
    m21 = dy;
}

void CMatrix3x3::Translate(double dx, double dy)
{
    m20 += dx;
    m21 += dy;
}

void CMatrix3x3::CreateRotateAtPointMatrix(double x0, double y0, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    m00 = c;
    m01 = s;
    m10 = -s;
    m11 = c;
    // This offset keeps (x0, y0) fixed: a quarter turn about (1, 0) has c = 0 and s = 1, so the
    // offset is (1, -1) and (1, 0) maps to itself.
    m20 = x0 - x0 * c + y0 * s;
    m21 = y0 - x0 * s - y0 * c;
}

void CMatrix3x3::RotateAtPoint(double x0, double y0, double angle)
{
    CMatrix3x3 r;
    r.CreateRotateAtPointMatrix(x0, y0, angle);
    Multiply(r);
}

void CMatrix3x3::CreateScaleAtPointMatrix(double sx, double sy, double x0, double y0)
{
    m00 = sx;
    m11 = sy;
    m01 = m10 = 0;
    m20 = (1 - sx) * x0;
    m21 = (1 - sy) * y0;
}

void CMatrix3x3::ScaleAtPoint(double sx, double sy, double x0, double y0)
{
    CMatrix3x3 r;
    r.CreateScaleAtPointMatrix(sx, sy, x0, y0);
    Multiply(r);
}

void CMatrix3x3::Multiply(const CMatrix3x3& b)
{
    // The products go to a temporary because later lines still need the old values, and b may be
    // this very matrix.
    CMatrix3x3 c;
    c.m00 = m00 * b.m00 + m01 * b.m10;
    c.m01 = m00 * b.m01 + m01 * b.m11;
    c.m10 = m10 * b.m00 + m11 * b.m10;
    c.m11 = m10 * b.m01 + m11 * b.m11;
    c.m20 = m20 * b.m00 + m21 * b.m10 + b.m20;
    c.m21 = m20 * b.m01 + m21 * b.m11 + b.m21;
    *this = c;
}

bool CMatrix3x3::Invert()
{
    const double det = m00 * m11 - m01 * m10;
    if (det == 0) return false;
    CMatrix3x3 i;
    i.m00 = m11 / det;
    i.m01 = -m01 / det;
    i.m10 = -m10 / det;
    i.m11 = m00 / det;
    // The old offset goes through the inverted linear part and is negated, so the four terms above
    // must be set first.
    i.m20 = -(m20 * i.m00 + m21 * i.m10);
    i.m21 = -(m20 * i.m01 + m21 * i.m11);
    *this = i;
    return true;
}
