// The edge-list overlay: chains of points cut, classified and joined again, used to divide
// polygons and polylines by cutting polylines. Coordinates are compared exactly unless the
// operation's tolerance says otherwise.
#pragma once
#include "model/geometry/DRect.h"
#include "model/geometry/Point2D.h"

#include <cstdint>
#include <vector>

class CGisError;
class CVectorPrimitive;

// Snapping distance of one operation and its square; both 0 until CreateTolerance sets them.
struct SEdgeTolerance {
    double value = 0;
    double square = 0;
};

// A chain of points: a ring or a piece of one operand.
class CGeometryOperation_EDGE {
public:
    enum : int32_t {
        FLAG_INSIDE = 1,  // lies inside the other operand
        FLAG_SHARED = 2,  // a run both operands share
        FLAG_CUTTER = 4,  // belongs to the cutting operand
    };

    int32_t m_flags = 0;
    CVectorPoint* m_points = nullptr;  // owned
    int32_t m_count = 0;
    DRECT m_rect;
    int32_t m_part = 0;
    bool m_paramsKnown = false;
    bool m_hole = false;
    bool m_clockwise = false;
    CGeometryOperation_EDGE* m_parent = nullptr;
    int32_t m_capacity = 0;

    CGeometryOperation_EDGE() = default;
    explicit CGeometryOperation_EDGE(int32_t flags) : m_flags(flags) {}
    CGeometryOperation_EDGE(const CGeometryOperation_EDGE&) = delete;
    CGeometryOperation_EDGE& operator=(const CGeometryOperation_EDGE&) = delete;
    ~CGeometryOperation_EDGE();

    // Appends points and widens the box (the first point of an empty chain sets it).
    CGisError* AddPoint(const CVectorPoint* points, int count);
    CGisError* AddPoint(const C2DPoint* points, int count);
    // Appends without touching the box.
    CGisError* AddPoint_Fast(const CVectorPoint* points, int count);
    void Reverse();
    void CalcRect();
    bool IsClosed() const;
    // Orientation of the source part and whether the chain lies in a hole of its primitive.
    void CalcParam(const CVectorPrimitive* source);
    CGeometryOperation_EDGE* GetFinalParent();
    // Deep copy; null when memory runs out.
    CGeometryOperation_EDGE* CreateCopy() const;

    const CVectorPoint& First() const { return m_points[0]; }
    const CVectorPoint& Last() const { return m_points[m_count - 1]; }

    // The same as the public appends, throwing std::bad_alloc.
    void Append(const CVectorPoint* points, int count, bool box = true);
    void Append(const CVectorPoint& p, bool box = true) { Append(&p, 1, box); }
    // Inserts p before point position (box widened).
    void InsertPoint(int position, const CVectorPoint& p);
    // Replaces the points by a followed by b and recomputes the box.
    void Assign(const CVectorPoint* a, int countA, const CVectorPoint* b, int countB);
    // Part index, orientation, hole and parameter flags of another chain.
    void CopyAttributes(const CGeometryOperation_EDGE& from);

private:
    void Grow(int needed);
};

// An owning list of chains; entries are null after a chain was removed.
class CGeometryOperation_List_Edges {
public:
    using EDGE = CGeometryOperation_EDGE;

    // The tolerance is the owning operation's; without one it is 0.
    explicit CGeometryOperation_List_Edges(const SEdgeTolerance* tolerance = nullptr);
    CGeometryOperation_List_Edges(const CGeometryOperation_List_Edges&) = delete;
    CGeometryOperation_List_Edges& operator=(const CGeometryOperation_List_Edges&) = delete;
    ~CGeometryOperation_List_Edges();

    int GetCount() const { return int(m_edges.size()); }
    // Throws std::invalid_argument for an index outside the list.
    EDGE* GetEdge(int index) const;
    // Number of entries that hold a chain.
    int GetLiveCount() const;
    const CVectorPrimitive* GetPrimitive() const { return m_primitive; }
    void SetPrimitive(const CVectorPrimitive* primitive) { m_primitive = primitive; }
    const SEdgeTolerance& GetTolerance() const { return *m_tolerance; }

    // Takes the chain; a null or empty chain is ignored (and an empty one deleted), as is the
    // chain when the list cannot grow.
    CGisError* AddEdge(EDGE* edge);
    void FreeList();
    void ClearList();
    // Deletes the chain at index and leaves the entry empty.
    void DeleteEdge(int index);
    // Hands the chain at index to the caller and leaves the entry empty.
    EDGE* TakeEdge(int index);
    // Deep copy of the list (same tolerance); null when memory runs out.
    CGeometryOperation_List_Edges* CreateCopy() const;

    CGisError* CreateEdges(const CVectorPrimitive* primitive, int32_t flags, bool closeRings);
    CGisError* SearchPointsOnEdges(CGeometryOperation_List_Edges* other, bool* changed);
    CGisError* SelectEqualEdges(CGeometryOperation_List_Edges* other, int mode, bool* changed);
    CGisError* CrossList(CGeometryOperation_List_Edges* other, bool* changed);
    // Splits a and b at their first crossing, again recursively, into pieces appended to out;
    // a given index (not -1) names the chain's entry in out, which is then deleted.
    CGisError* CrossEdges(EDGE* a, int indexA, EDGE* b, int indexB, CGeometryOperation_List_Edges* out);
    void MarkEdges(const CVectorPrimitive* primitive, const CGeometryOperation_List_Edges* copy);
    CGisError* UnionEdges_Level0();
    CGisError* FixEdges();
    CGisError* UnionEdges(int type);
    // On a failure every primitive in out is deleted and out is emptied.
    CGisError* CreatePrimitives(std::vector<CVectorPrimitive*>* out, int type, bool join);
    CGisError* FiltrEdges(int code, bool* changed);
    CGisError* RemoveEdges(CGeometryOperation_List_Edges* other);
    // First entry at or after index that holds a non-empty chain; -1 when none.
    int GetNextEdge(int index) const;

    static bool IsInSection(const CVectorPoint& s, const CVectorPoint& e, const CVectorPoint& p, double tolerance2);
    // 0 no common point, 1 equal end points, 2 a crossing (out and t1 along P, t2 along Q),
    // 3 collinear overlap (t1, t2: the positions of Q0 and Q1 along P).
    static int CrossSections(const CVectorPoint& p0, const CVectorPoint& p1, const CVectorPoint& q0,
                             const CVectorPoint& q1, CVectorPoint* out, double* t1, double* t2);
    // 4 first-first, 5 a's last at b's first, 6 a's first at b's last, 7 last-last, 0 none.
    static int IsContact(const EDGE* a, const EDGE* b);
    // Whether q0 and q1 lie strictly on opposite sides of p0-p1 and p0 and p1 on opposite
    // sides of q0-q1.
    static bool IsCrossPoint(const CVectorPoint& p0, const CVectorPoint& p1, const CVectorPoint& q0,
                             const CVectorPoint& q1);
    static bool IsEqualPoints(const CVectorPoint& a, const CVectorPoint& b) { return a.x == b.x && a.y == b.y; }
    static bool IsEqualPoints(const CVectorPoint& a, const CVectorPoint& b, double distance);
    static int sgn(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

protected:
    // The pieces of c (this list) and d (other) cut at their shared runs and split vertices.
    void SplitEqualParts(int indexC, CGeometryOperation_List_Edges* other, int indexD, int mode, bool* changed);
    // Appends to out a piece of parent: points [from, to) with an extra point before and after
    // (each left out when null or equal to its neighbour); pieces under two points are dropped.
    static void AddPartEdgeToList(const EDGE* parent, int from, int to, const CVectorPoint* before,
                                  const CVectorPoint* after, std::vector<EDGE*>* out);

private:
    friend class CGeometryOperation;
    // Appends, throwing std::bad_alloc (the chain is deleted then).
    void Push(EDGE* edge);
    void CrossPair(EDGE* a, EDGE* b, std::vector<EDGE*>* piecesA, std::vector<EDGE*>* piecesB);
    void SearchPoints(CGeometryOperation_List_Edges* other, bool* changed);
    void SelectEqual(CGeometryOperation_List_Edges* other, int mode, bool* changed);
    void Cross(CGeometryOperation_List_Edges* other, bool* changed);
    void Union0();
    void Fix();
    void Build(std::vector<CVectorPrimitive*>* out, int type, bool join);

    std::vector<EDGE*> m_edges;
    const CVectorPrimitive* m_primitive = nullptr;
    const SEdgeTolerance* m_tolerance;
};

// Divisions of polygons and polylines by a cutting polyline, and the older polygon overlay.
class CGeometryOperation {
public:
    CGeometryOperation();
    CGeometryOperation(const CGeometryOperation&) = delete;
    CGeometryOperation& operator=(const CGeometryOperation&) = delete;
    ~CGeometryOperation();

    // changed is set false first; with changed true out received the pieces (the caller's),
    // which replace the divided primitive; otherwise out is untouched.
    CGisError* DividePolyline_ForPolyline(CVectorPrimitive* polyline, CVectorPrimitive* knife,
                                          std::vector<CVectorPrimitive*>* out, bool* changed);
    CGisError* DividePolyline_ForRegion(CVectorPrimitive* polygon, CVectorPrimitive* knife,
                                        std::vector<CVectorPrimitive*>* out, bool* changed);

    // Union (1), intersection (2) or difference (3) of two polygons.
    CGisError* PolygonOperation(CVectorPrimitive* a, CVectorPrimitive* b, int code, std::vector<CVectorPrimitive*>* out,
                                bool* changed);
    CGisError* MergePrimitives(const CVectorPrimitive* a, const CVectorPrimitive* b, std::vector<CVectorPrimitive*>* out);
    CGisError* JoinPolyline(const CVectorPrimitive* a, const CVectorPrimitive* b, std::vector<CVectorPrimitive*>* out);
    // Code 1 keeps the polyline pieces outside the polygons, 2 those inside.
    CGisError* ErasePolylines(const std::vector<CVectorPrimitive*>& polylines,
                              const std::vector<CVectorPrimitive*>& polygons, int code,
                              std::vector<CVectorPrimitive*>* out, bool* changed);
    static CGisError* DisaggregatePolygon(const CVectorPrimitive* polygon, std::vector<CVectorPrimitive*>* out,
                                          bool* changed);
    static bool IsSelfCross(const CVectorPrimitive* primitive);
    // Angle from the first vector to the second in [0, 2 pi).
    static double GetVecAngle(double x1, double y1, double x2, double y2);
    static void GetPrimitiveRect(const CVectorPrimitive* primitive, DRECT* rect);
    void CreateTolerance(const DRECT* box);

    const SEdgeTolerance& GetTolerance() const { return m_tolerance; }
    CGeometryOperation_List_Edges& GetListA() { return m_listA; }
    CGeometryOperation_List_Edges& GetListB() { return m_listB; }

    DRECT m_rectA;
    DRECT m_rectB;

private:
    SEdgeTolerance m_tolerance;
    CGeometryOperation_List_Edges m_listA;
    CGeometryOperation_List_Edges m_listB;
};

// The divisions with a fresh operation each: the geometry values' division hooks.
CGisError* DividePolyline_ForPolyline(CVectorPrimitive* polyline, CVectorPrimitive* knife,
                                      std::vector<CVectorPrimitive*>* out, bool* changed);
CGisError* DividePolyline_ForRegion(CVectorPrimitive* polygon, CVectorPrimitive* knife,
                                    std::vector<CVectorPrimitive*>* out, bool* changed);
