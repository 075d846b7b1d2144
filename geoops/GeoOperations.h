// The polygon and polyline overlay engine: union, erase overlay, erase outside, geometry checks
// and buffers. One engine serves one operation; all geometry lives in an arena of 16 MB blocks.
#pragma once
#include "model/geometry/Point2D.h"

#include <cstdint>
#include <vector>

namespace ClipperLib {
class PolyNode;
}
class CGisError;
class CVectorObject;
class CVectorPrimitive;
class CVectorRenderer;
class CVectorTransformerAdvanced;

class CGeoOperations {
public:
    struct CGEdge;

    // One distinct location of the planar graph (aligned arena).
    struct CGPoint {
        double x, y, z;
        int64_t tag;
        CGPoint* left;   // next point of the same grid cell
        CGPoint* right;  // not used
        CGEdge** edges;  // outgoing half-edges (unaligned arena)
        uint8_t edgeCount;
        uint8_t edgeCapacity;
        int8_t balance;  // not used
        uint8_t flags;  // 1 processed, 2 recorded
    };

    // One direction of a segment; created in pairs that point to each other (aligned arena).
    struct CGEdge {
        CGPoint* target;
        CGEdge* twin;
        double angle;
        double* blockBox;  // min x, min y, max x, max y of a run of 32 edges, or null
        int32_t contourId;
        uint32_t flags;    // 0x10 counts known, 0x20 used, 0x40 duplicate
        int32_t sides[4];  // group-1 left, group-1 right, group-2 left, group-2 right (wide: no overflow)
    };
    enum : uint32_t { EDGE_KNOWN = 0x10, EDGE_USED = 0x20, EDGE_DUPLICATE = 0x40 };

    // A ring (stored open) or a polyline of the graph.
    class CGContour : public std::vector<CGPoint*> {
    public:
        virtual ~CGContour() = default;
        double m_box[4] = {1e308, 1e308, -1e308, -1e308};
        int32_t m_contourId = 0;
        std::vector<CGEdge*> m_edges;  // edge i runs from point i to point i+1
        double m_area = 0;
        bool m_hole = false;
        bool m_open = false;
        std::vector<CGContour*> m_children;

        // Points paired with edges: an open contour has one point more than it counts.
        int GetPointsCount() const { return int(size()) - (m_open && !empty() ? 1 : 0); }
        void GrowBox(const CGPoint* p, double tolerance);
        // 1 inside, 0 outside (or open, empty, outside the box), -1 on the border.
        int IsPointInside(double x, double y) const;
        // Twice the enclosed area; signed (positive counter-clockwise) unless absolute.
        double CalcArea(bool absolute) const;
        int CountResultPoints() const;
    };

    // One added primitive.
    struct CGSourceObject {
        double m_box[4] = {1e308, 1e308, -1e308, -1e308};
        int32_t m_group = 1;
        std::vector<CGContour*> m_rings;  // owned

        int IsPointInside(double x, double y) const;
    };

    // Lays a text out as the renderer draws it at scale 1 (y axis reversed) and gives its four
    // corners; unset until the renderer offers it (texts then add nothing to a buffer).
    using TextRectangleHook = bool (*)(CVectorRenderer* renderer, const CVectorPrimitive* text,
                                       CVectorPoint corners[4]);
    static TextRectangleHook sm_calcTextRectangle;

    explicit CGeoOperations(double tolerance);
    CGeoOperations(const CGeoOperations&) = delete;
    CGeoOperations& operator=(const CGeoOperations&) = delete;
    virtual ~CGeoOperations();

    void SetDisplacement(const C2DPoint& displacement) { m_displacement = displacement; }
    void AddObject(CVectorObject* object, int group, CVectorTransformerAdvanced* transformer, int typeMask,
                   CVectorRenderer* renderer);
    void AddVectorPrimitive(CVectorPrimitive* primitive, int group, CVectorTransformerAdvanced* transformer);
    void AddLinePrimitive(CVectorPrimitive* primitive, CVectorTransformerAdvanced* transformer);
    CGisError* DoGeoOperation(int code, int flags);
    bool FillResultObject(CVectorObject* object);
    bool IsResultEmpty() const;
    int GetContoursCount() const { return int(m_outer.size() + m_holes.size()); }
    bool ContIsHole(int index) const { return index >= int(m_outer.size()); }
    int GetPointsCountInContour(int index) const;
    void GetControurPoint(int index, int point, CVectorPoint* out) const;
    void FillPoints(int index, CVectorPoint* out) const;
    int GeoTestCountResultObjects() const
    {
        return int(m_outer.size() + m_holes.size() + m_recordedPoints.size());
    }
    bool GeoTestFillObject(int index, CVectorObject* object, double markerLength);
    CGisError* CreateBuffer(double distance, int segments, CVectorRenderer* renderer);
    static double CalculateTolerance(const C2DPoint& min, const C2DPoint& max);
    // Inconsistencies found by the last operation (the result stands; it may be incomplete).
    int GetErrorCount() const { return m_errorCount; }
    double GetTolerance() const { return m_tolerance; }

    void* AllocMemoryA(int size);
    void* AllocMemoryU(int size);

    // Every distinct point of the graph, in no particular order.
    template <class F>
    void ForEachPoint(F f) const
    {
        for (const SCell& cell : m_cells)
            for (CGPoint* p = cell.head; p; p = p->left) f(p);
    }

    // Read access for the check output and the tests.
    const std::vector<CGContour*>& GetOuterContours() const { return m_outer; }
    const std::vector<CGContour*>& GetHoleContours() const { return m_holes; }
    const std::vector<CGSourceObject*>& GetSources() const { return m_sources; }
    const std::vector<CVectorPrimitive*>& GetKeptPolylines() const { return m_polylines; }
    const std::vector<CVectorPrimitive*>& GetKeptOthers() const { return m_others; }
    const std::vector<CGPoint*>& GetRecordedPoints() const { return m_recordedPoints; }

protected:
    // Points and edges.
    CGPoint* AddPoint(const CVectorPoint& p);
    void ReservePoints(size_t count);
    CGEdge* AddEdge(CGPoint* start, CGPoint* end, int32_t contourId);
    CGEdge* AddEdgeReuse(CGPoint* start, CGPoint* end, int32_t contourId, CGEdge* first, CGEdge* second);
    void AppendEdgeToPoint(CGPoint* point, CGEdge* edge);
    static void RemoveEdgeFromPoint(CGPoint* point, CGEdge* edge);
    void RemoveSegment(CGEdge* edge);
    void SplitEdge(CGContour& ring, int index, CGPoint* n);
    void CreateMinMaxBlocks(CGContour& ring);
    void FindIntersections(CGContour& a, CGContour& b);
    void FindIntersections(CGSourceObject& a, CGSourceObject& b);
    void FindAllIntersections();
    void RecordError(CGPoint* point);

    // Side coverage and tracing.
    int CalcLeftRight(CGSourceObject& source, CGContour& ring, int edge, int32_t& left, int32_t& right);
    bool CalcEdges(CGSourceObject& source);
    void RemoveSelfCoincidentEdges();
    bool MakeContourFromPoint(CGPoint* point, int32_t contourId, CGContour& ring);
    void CountExteriorPolygons(double x, double y, int& group1, int& group2);
    void ProcessPoint(CGPoint* point);
    void DoOperationInternal(int code);
    bool MakeResultContourFromPoint(CGPoint* point, CGContour& ring, int code, bool& orientation);
    bool PassesStart(const CGEdge* e, int code, const CGPoint* at) const;
    bool PassesNext(const CGEdge* e, int code, bool orientation, const CGPoint* at) const;
    void PlaceRing(CGContour* ring, int code, bool orientation);
    void AttachHoles();
    void MarkEdgesUnused(CGSourceObject& source);
    void MarkAllEdgesUnused();

    // Clipper polygon trees into result contours (no operation of the engine uses them).
    void ProcessPolyNode(const ClipperLib::PolyNode* node, double scale);
    void ProcessPolyNode2(const ClipperLib::PolyNode* node, int& outerCounter, int& holeCounter, int outerIndex);

    // Lines, points and texts.
    CGisError* DoOperationWithLines();
    CGisError* LinePrePass(int code);
    bool IsPointGoodForEraseIntersect(double x, double y);
    void FilterOtherPrimitives();
    CGisError* MergePolylines();
    void AddChainAsPolyline(const std::vector<const CGPoint*>& chain);

    void WriteContour(CVectorPrimitive& primitive, const CGContour& outer) const;
    const CGContour* ContourAt(int index) const;
    void BuildSourceIndex();

    int32_t m_operation = 0;
    double m_tolerance;
    // The distinct points: a hash of grid cells twice the constructed tolerance wide, each slot
    // the first point of one cell (the others chained through left).
    struct SCell {
        int64_t x, y;
        CGPoint* head;
    };
    std::vector<SCell> m_cells;
    size_t m_cellsUsed = 0;
    double m_cellScale = 1;  // cells per map unit
    int64_t CellOf(double v) const;
    SCell& CellSlot(int64_t cx, int64_t cy);
    C2DPoint m_displacement;
    std::vector<CGSourceObject*> m_sources;
    bool m_lineMode = false;
    int32_t m_primitiveCounter = 0;
    std::vector<CVectorPrimitive*> m_polylines;
    std::vector<CVectorPrimitive*> m_others;
    std::vector<CGContour*> m_outer;
    std::vector<CGContour*> m_holes;
    std::vector<CGPoint*> m_recordedPoints;
    bool m_recording = false;
    std::vector<void*> m_blocks;
    std::vector<bool> m_ownBlocks;  // taken without an engine pool
    char* m_cursorA = nullptr;
    size_t m_roomA = 0;
    char* m_cursorU = nullptr;
    size_t m_roomU = 0;
    CGPoint* m_lastErrorPoint = nullptr;
    int32_t m_errorCount = 0;
    int m_startSide = 0;  // the side above 1 of the start half-edge (check 16)

    // Grid of source boxes for the containment counts.
    std::vector<std::vector<int32_t>> m_sourceGrid;
    double m_gridMin[2] = {0, 0};
    double m_gridCell[2] = {1, 1};
    int m_gridSize[2] = {0, 0};
    bool m_gridBuilt = false;
};
