// Builders and readers for the edge-list overlay tests.
#pragma once
#include "geoops/GeometryOperation.h"
#include "model/primitives/VectorPrimitive.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace eltest {

using EDGE = CGeometryOperation_EDGE;
using LIST = CGeometryOperation_List_Edges;
using Pts = std::vector<std::pair<double, double>>;

inline CVectorPoint P(double x, double y) { return CVectorPoint{x, y, 0, 0}; }

inline EDGE* Chain(const Pts& points, int32_t flags = 0)
{
    auto e = std::make_unique<EDGE>(flags);
    for (const auto& [x, y] : points) e->Append(P(x, y));
    return e.release();
}

inline Pts Points(const EDGE* e)
{
    Pts out;
    for (int i = 0; i < e->m_count; ++i) out.emplace_back(e->m_points[i].x, e->m_points[i].y);
    return out;
}

inline Pts Points(const CVectorPrimitive& p, int part = 0)
{
    Pts out;
    const int start = p.GetPartStartPoint(part);
    for (int i = 0; i < p.GetPartSize(part); ++i)
        out.emplace_back(p.m_points[size_t(start + i)].x, p.m_points[size_t(start + i)].y);
    return out;
}

// The live chains of a list, in list order.
inline std::vector<EDGE*> Live(const LIST& list)
{
    std::vector<EDGE*> out;
    for (int i = 0; i < list.GetCount(); ++i)
        if (EDGE* e = list.GetEdge(i)) out.push_back(e);
    return out;
}

inline std::vector<Pts> LivePoints(const LIST& list)
{
    std::vector<Pts> out;
    for (EDGE* e : Live(list)) out.push_back(Points(e));
    return out;
}

inline CVectorPrimitive Prim(int32_t type, std::initializer_list<Pts> parts)
{
    CVectorPrimitive p;
    p.m_type = type;
    for (const Pts& r : parts) {
        for (const auto& [x, y] : r) p.m_points.push_back(P(x, y));
        p.m_partSizes.push_back(int32_t(r.size()));
    }
    return p;
}

// The same ring whatever its first point and direction: rotated to its smallest point, and
// turned to run towards the smaller of that point's neighbours. Input stored open.
inline Pts Canonical(Pts ring)
{
    if (!ring.empty() && ring.front() == ring.back()) ring.pop_back();
    if (ring.size() < 2) return ring;
    auto best = std::min_element(ring.begin(), ring.end());
    std::rotate(ring.begin(), best, ring.end());
    if (ring.back() < ring[1]) std::reverse(ring.begin() + 1, ring.end());
    return ring;
}

// Owns the primitives of an output array.
struct SOut {
    std::vector<CVectorPrimitive*> list;
    SOut() = default;
    SOut(const SOut&) = delete;
    SOut& operator=(const SOut&) = delete;
    ~SOut() { Clear(); }
    void Clear()
    {
        for (CVectorPrimitive* p : list) delete p;
        list.clear();
    }
};

}  // namespace eltest
