// Georeferencing a raster by control vectors: the fit, the contour rule and the files the
// referencing dialog and velta-transform write (".xref", world file, MapInfo table).
#pragma once
#include <QString>
#include <vector>

class CGeoProjection;
class CGeoProjectionNamed;
class CGisError;

namespace rref {

// A point record of a control vector; z and m stay 0.
struct SPoint {
    double x = 0;
    double y = 0;
    double z = 0;
    double m = 0;
};

// From a place on the raster (start) to where it belongs (end), both in map coordinates.
struct SVector {
    SPoint start;
    SPoint end;
};

// The images of the raster corners (0, 0), (W, 0), (W, -H), (0, -H), x then y of each.
struct SContour {
    double p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double X(int k) const { return p[2 * (k & 3)]; }
    double Y(int k) const { return p[2 * (k & 3) + 1]; }
};

// The raster corners under the affine (ax, bx, cx, ay, by, cy).
SContour ContourOfAffine(const double affine[6], double width, double height);
// The affine that puts corners (0, 0), (W, -H) and (0, -H) on contour corners 0, 2 and 3.
void AffineOfContour(const SContour& contour, double width, double height, double affine[6]);
// Compares now with before; when exactly one corner moved, the opposite one is recomputed so
// that now stays a parallelogram. Gives the number of moved corners.
int FollowContour(const SContour& before, SContour& now);

// The fitted affine: none keeps current, one shifts, two give a similarity, more the
// least-squares affine. Starts go to raster coordinates through the inverse of current.
CGisError* FitAffine(double out[6], const double current[6], const std::vector<SVector>& vectors);
// A point through the affine and through its inverse; false for a degenerate affine.
void ApplyAffine(const double affine[6], double x, double y, double& outX, double& outY);
bool InverseAffine(const double affine[6], double x, double y, double& outX, double& outY);

// "a.tif" -> "a.tfw", "a.tiff" -> "a.tfw", and "a.tab".
QString WorldFileName(const QString& rasterPath);
QString TabFileName(const QString& rasterPath);
// The texts of the world file and of the table (Unicode; the table is stored in Windows-1251).
QString WorldFileText(const double affine[6]);
CGisError* TabFileText(QString& text, const QString& rasterPath, const double affine[6], double width,
                       double height, const CGeoProjection& projection);
// Writes both beside their place and renames them over earlier files.
CGisError* WriteTabAndWorld(const QString& rasterPath, const double affine[6], double width, double height,
                            const CGeoProjection& projection);

// "%.20f" without the locale.
QString Fixed20(double v);
// The ".xref" of the raster: "ReferencingParams" (affine, system) and "ReferencingParamsEx"
// with the general contour and the vectors.
CGisError* WriteXref(const QString& rasterPath, const double affine[6], const CGeoProjectionNamed& projection,
                     const SContour& contour, const std::vector<SVector>& vectors);
// The contour and vectors of an earlier run from "<path>.xref". False without the file or its
// "ReferencingParamsEx"; false with *error set when a line does not split into its numbers.
bool ReadPrevReferencingInfo(const QString& rasterPath, SContour& contour, std::vector<SVector>& vectors,
                             CGisError** error);

}  // namespace rref
