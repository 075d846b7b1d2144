// One part of a vector object: points, a polyline, a polygon with holes, or a text.
#pragma once
#include "model/geometry/Point2D.h"
#include "model/primitives/TextPrimitive.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGisError;
class CVectorObject;
class CVectorRenderer;
struct SVectorObjectPointData;
class CVectorTransformerAdvanced;

// Result of the inside tests; 0 when the primitive is not a polygon.
enum EPointPosition : int {
    POINT_NOT_POLYGON = 0,
    POINT_INSIDE = 1,
    POINT_ON_BORDER = 2,
    POINT_OUTSIDE = 3,
};

// The two corner points that map layouts keep with a polygon; they live in the places of the
// anchor and direction point of the polygon's text part.
struct CFramePrimitive {
    CVectorPoint m_point1;
    CVectorPoint m_point2;
};

// Extent of a point symbol around its anchor, as fractions of the symbol size.
struct SSymbolMargins {
    double m_right = 1;
    double m_up = 1;
    double m_left = 1;
    double m_down = 1;
};

class CVectorPrimitive {
public:
    enum : int32_t {
        TYPE_NONE = 0,
        TYPE_POINT = 1,     // pairs of position and direction point, no parts
        TYPE_POLYLINE = 2,
        TYPE_POLYGON = 4,   // rings stored open; holes are further rings (even-odd)
        TYPE_TEXT = 8,
        TYPE_POLYGON_FRAME = 16,  // file form of a polygon with a frame
    };

    int32_t m_type = TYPE_NONE;
    std::vector<int32_t> m_partSizes;
    std::vector<CVectorPoint> m_points;
    // The text of a type-8 primitive, or the frame holder of a type-4 one.
    std::unique_ptr<CTextPrimitive> m_textPart;

    CVectorPrimitive() = default;
    CVectorPrimitive(const CVectorPrimitive& other) { *this = other; }
    CVectorPrimitive(CVectorPrimitive&& other) noexcept = default;
    CVectorPrimitive& operator=(const CVectorPrimitive& other);
    CVectorPrimitive& operator=(CVectorPrimitive&& other) noexcept = default;
    ~CVectorPrimitive() = default;

    CVectorPrimitive* CreateCopy() const { return new CVectorPrimitive(*this); }
    // Type, counts, part sizes and points bit for bit; the text part is not compared.
    bool operator==(const CVectorPrimitive& other) const;

    int GetPartCount() const { return int(m_partSizes.size()); }
    int GetPointCount() const { return int(m_points.size()); }

    void Initialize(int32_t type, int pointCount, int partCount);
    void InitializeForText();
    CFramePrimitive* InitializeForFrame();
    CFramePrimitive* GetFramePrimitive() const;
    int AddPart(int n);

    int GetPartSize(int k) const;
    int GetPartStartPoint(int k) const;
    int GetPartNumber(int n) const;
    int GetPrevPartPoint(int n) const;
    int GetNextPartPoint(int n) const;
    // Point n; for a text -1 is the anchor and -2 the direction point.
    CVectorPoint* GetPointByNumber(int n);

    int GetMemorySize() const;
    int GetFileSize() const;

    void ConvertToPolygon();
    void ConvertToPolyline();
    void ReversePoints();
    void Orthogonalize();

    // Signed area of a ring (positive counter-clockwise) and its orientation (true clockwise).
    static double GetContourArea(const CVectorPoint* points, int n);
    static bool GetContourOrientation(const CVectorPoint* points, int n);
    static EPointPosition IsPointInsideContour(const CVectorPoint* points, int n, const CVectorPoint& p);
    EPointPosition IsPointInside(const CVectorPoint& p) const;
    EPointPosition IsPointInsidePart(const CVectorPoint& p, int k) const;

    // Squared distance from p to the nearest segment (types 2 and 4; other types give 0 and
    // write nothing). Without any segment the part is -1 and the result DBL_MAX.
    double GetMinimumDistanceFromPoint(const CVectorPoint& p, int* part = nullptr, int* point = nullptr,
                                       CVectorPoint* nearest = nullptr, bool* onSegment = nullptr) const;
    CGisError* GetInternalPoint(CVectorPoint& out) const;
    // Box of the symbol drawn at point pair n, n+1; margins null means no symbol.
    bool CalcPointMinMax(int n, C2DPoint& min, C2DPoint& max, const SSymbolMargins* margins) const;

    // The line hit test of this primitive (number primitiveNumber of object); see CVectorObject.
    bool IsPointNearLine(SVectorObjectPointData* data, int primitiveNumber, CVectorObject* object, bool vertices) const;

    CVectorPrimitive& operator+=(const C2DPoint& d);
    CVectorPrimitive& operator-=(const C2DPoint& d);
    CVectorPrimitive& operator+=(const CVectorPoint& d);
    CVectorPrimitive& operator-=(const CVectorPoint& d);

    // Converts every point in place (value kept) and lays a text out again; a polygon's
    // frame is not converted.
    void ProcessPoints(const std::function<void(CVectorPoint&)>& convert, CVectorRenderer* renderer);
    // Reprojection from the transformer's source to its destination system (direction 1: back);
    // the vertices are converted as one array.
    void ProcessByTransformer(CVectorTransformerAdvanced* transformer, CVectorRenderer* renderer, int direction = 0);

private:
    void Shift(double dx, double dy, double dz);
    // The text's anchor and direction through convert (value kept), then the text laid out again.
    void ProcessTextPoints(const std::function<void(CVectorPoint&)>& convert, CVectorRenderer* renderer);
};
