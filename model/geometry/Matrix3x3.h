// 2-D affine transform: the first two columns of a 3x3 matrix whose third column is (0, 0, 1).
// Points are row vectors multiplied from the left: x' = m00 x + m10 y + m20,
// y' = m01 x + m11 y + m21; applying A first and B second is A x B.
#pragma once
#include "model/geometry/Point2D.h"

class CMatrix3x3 {
public:
    double m00 = 1;
    double m01 = 0;
    double m10 = 0;
    double m11 = 1;
    double m20 = 0;
    double m21 = 0;

    CMatrix3x3() = default;

    void Identity();

    // Create... overwrite the matrix; the others append the transform after the current one.
    void CreateRotationMatrix(double angle);
    void Rotate(double angle);
    void CreateTranslationMatrix(double dx, double dy);
    void Translate(double dx, double dy);
    void CreateRotateAtPointMatrix(double x0, double y0, double angle);
    void RotateAtPoint(double x0, double y0, double angle);
    void CreateScaleAtPointMatrix(double sx, double sy, double x0, double y0);
    void ScaleAtPoint(double sx, double sy, double x0, double y0);

    // this = this x b
    void Multiply(const CMatrix3x3& b);
    // False, and the matrix unchanged, when the determinant is exactly 0.
    bool Invert();

    // Maps x and y in place; z and the value of a CVectorPoint stay.
    template <class P>
    void ProcessPoint(P& p) const
    {
        const double x = p.x, y = p.y;
        p.x = m00 * x + m10 * y + m20;
        p.y = m01 * x + m11 * y + m21;
    }
};
