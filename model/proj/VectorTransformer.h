// Map-to-screen transformers: the linear one with its displacement matrix and point thinning,
// and the reprojecting one that first converts map points between two coordinate systems.
#pragma once
#include "model/geometry/Matrix3x3.h"
#include "model/geometry/Point2D.h"
#include "model/proj/GeoProjection.h"
#include "platform/win/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CGisError;
class CGrowBuffer;
class CVectorPrimitive;

class CVectorTransformer {
public:
    // The buffers receive the output of TransformPrimitive; each gets a reference (may be null).
    CVectorTransformer(CGrowBuffer* pointBuffer, CGrowBuffer* partBuffer);
    CVectorTransformer(const CVectorTransformer&) = delete;
    CVectorTransformer& operator=(const CVectorTransformer&) = delete;
    virtual ~CVectorTransformer();

    virtual bool IsTransformationLinear() const { return true; }
    virtual void MapToScreen(const CVectorPoint* in, C2DPointF* out) const;
    virtual void ScreenToMap(const C2DPointF* in, CVectorPoint* out) const;
    virtual void MapToScreenD(const CVectorPoint* in, C2DPoint* out) const;
    virtual void ScreenToMapD(const C2DPoint* in, CVectorPoint* out) const;
    virtual void MapToScreenWithDisp(const CVectorPoint* in, C2DPointF* out) const;
    virtual void MapToScreenWithDispD(const CVectorPoint* in, C2DPoint* out) const;
    virtual void MapToScreenWithDispI(const CVectorPoint* in, POINT* out) const;

    void SetViewPosition(double x, double y, double zoom);
    void ResetDisplacement();
    void SetSourceDisplacement(const C2DPoint* p1, const C2DPoint* p2);
    void SetSourceSizing(const C2DPoint* p1, const C2DPoint* p2, const C2DPoint* p3);
    void SetSourceRotation(const C2DPoint* p1, const C2DPoint* p2, const C2DPoint* p3);
    const CMatrix3x3& GetDispMatrix() const { return m_disp; }
    void SetMinimalDistance(float distance) { m_minDistance = distance; }
    float GetMinimalDistance() const { return m_minDistance; }

    double GetViewX() const { return m_viewX; }
    double GetViewY() const { return m_viewY; }
    double GetZoom() const { return m_zoom; }

    void MapToScreenI(const CVectorPoint* in, POINT* out, bool withDisp) const;

    // Screen points of a primitive, thinned, with parts outside the clip box dropped; clipMin
    // is (left, bottom), clipMax (right, top). Returns the parts kept, -1 without memory.
    int TransformPrimitive(const CVectorPrimitive* primitive, C2DPointF** points, int** partSizes,
                           const C2DPointF* clipMin, const C2DPointF* clipMax, int* pointCount,
                           bool closeRings);
    int TransformPrimitiveWithDisp(const CVectorPrimitive* primitive, POINT** points, int** partSizes,
                                   const C2DPointF* clipMin, const C2DPointF* clipMax, int* pointCount,
                                   bool closeRings);
    // Every point, unthinned: those whose entry ANDed with the mask is non-zero get the
    // displacement. Throws std::invalid_argument when flags has fewer entries than points.
    bool TransformPrimitiveAsIsWithSelectiveDisp(const CVectorPrimitive* primitive, POINT** points,
                                                 std::span<const int> flags, int mask);

protected:
    // The primitive's points already in the system the screen matrix works in, converted as one
    // array (with the displacement first when asked); null when each point goes through the
    // virtual conversions. Valid until the next call.
    virtual const CVectorPoint* PointsForScreen(const CVectorPrimitive* primitive, bool withDisp);
    // Rounded screen point of the reprojecting transformer's displaced path.
    static void RoundUp(const C2DPointF& s, POINT* out);

    void RebuildScreenMatrix();
    // S' = S after D: the screen matrix applied to points already moved by D.
    void AppendToScreenMatrix(const CMatrix3x3& d);
    static LONG RoundToLong(double v);

    double m_viewX = 0;
    double m_viewY = 0;
    double m_zoom = 1;
    double m_invZoom = 1;
    CMatrix3x3 m_disp;
    // sx = a11 x + a21 y + e, sy = a12 x + a22 y + f
    double m_a11 = 1, m_a12 = 0, m_a21 = 0, m_a22 = 1, m_e = 0, m_f = 0;
    float m_minDistance = 0;
    CGrowBuffer* m_pointBuffer = nullptr;
    CGrowBuffer* m_partBuffer = nullptr;

private:
    template <class Pt, class Conv>
    int TransformPartsT(const CVectorPrimitive* primitive, Pt** outPoints, int** outParts, const C2DPointF* clipMin, const C2DPointF* clipMax,
                        int* pointCount, bool closeRings, Conv conv);
};

class CVectorTransformerAdvanced : public CVectorTransformer {
public:
    explicit CVectorTransformerAdvanced(CGrowBuffer* pointBuffer = nullptr, CGrowBuffer* partBuffer = nullptr);

    bool IsTransformationLinear() const override { return false; }
    void MapToScreen(const CVectorPoint* in, C2DPointF* out) const override;
    void ScreenToMap(const C2DPointF* in, CVectorPoint* out) const override;
    void MapToScreenD(const CVectorPoint* in, C2DPoint* out) const override;
    void ScreenToMapD(const C2DPoint* in, CVectorPoint* out) const override;
    void MapToScreenWithDisp(const CVectorPoint* in, C2DPointF* out) const override;
    void MapToScreenWithDispD(const CVectorPoint* in, C2DPoint* out) const override;
    void MapToScreenWithDispI(const CVectorPoint* in, POINT* out) const override;

    CGisError* SetSourceCS(const CGeoProjection* cs);
    CGisError* SetDestanationCS(const CGeoProjection* cs);
    const CGeoProjection* GetSourceCS() const { return &m_source; }
    const CGeoProjection* GetDestinationCS() const { return &m_destination; }

    // direction 0: source to destination, 1: back. in and out may be the same point.
    void TransformPoint(const CVectorPoint* in, CVectorPoint* out, int direction) const;
    void TransformPoint(const CVectorPoint& in, CVectorPoint& out, int direction) const
    {
        TransformPoint(&in, &out, direction);
    }
    // Many points at once, each as TransformPoint gives it (to rounding); the chain's constants are
    // worked out once and each point's sines and cosines pass from step to step. in and out may
    // be the same array; only x, y and z are written unless the points are copied whole.
    void TransformPoints(const CVectorPoint* in, CVectorPoint* out, size_t count, int direction) const;

    // Ellipsoid constants, index 0 'K' (Krasovsky 1940), 1 'W' (WGS-84).
    struct SEllipsoid {
        double a;    // semi-major axis, m
        double f;    // flattening
        double e2;   // first eccentricity squared
        double e4;
        double e6;
        double ep2;  // second eccentricity squared
    };
    static const SEllipsoid sm_ellipsoids[2];
    static const SEllipsoid& Ellipsoid(int32_t code) { return sm_ellipsoids[code == 'K' ? 0 : 1]; }

protected:
    // Internal point: northing or latitude or geocentric X; easting or longitude or geocentric Y;
    // height or geocentric Z. Angles in radians.
    struct SGeoPoint {
        double first = 0;
        double second = 0;
        double third = 0;
    };

    // The conversion chain between any two valid systems.
    static void Convert(const SGeoPoint& in, const CGeoProjection& from, const CGeoProjection& to,
                        SGeoPoint& out);

    static void TR_Geograph2Space(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out);
    static void TR_Space2Geograph(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out);
    static void TR_SM_G2P(const SGeoPoint& in, SGeoPoint& out);
    static void TR_SM_P2G(const SGeoPoint& in, SGeoPoint& out);
    static void TR_TM_G2P(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out);
    static void TR_TM_P2G(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out);
    static void TR_Kras_Geograph2Gaus(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out);
    static void TR_Kras_Gaus2Geograph(const SGeoPoint& in, const CGeoProjection& cs, SGeoPoint& out);
    static void TR_ChangeEl(const SGeoPoint& in, int32_t fromEllipsoid, int32_t toEllipsoid, SGeoPoint& out);

    static double GRD2RAD(double deg);
    static double RAD2GRD(double rad);
    static double sqr(double v) { return v * v; }
    static int sgn(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

    const CVectorPoint* PointsForScreen(const CVectorPrimitive* primitive, bool withDisp) override;

private:
    CGisError* SetCS(const CGeoProjection* cs, CGeoProjection& target, const char16_t* format);

    std::vector<CVectorPoint> m_screenPoints;  // grows to the largest primitive drawn

    CGeoProjection m_source;
    CGeoProjection m_destination;
    // By direction: [0] converts from the source to the destination, [1] back.
    const CGeoProjection* m_from[2];
    const CGeoProjection* m_to[2];
};
