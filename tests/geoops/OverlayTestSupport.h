// Small builders for the overlay engine tests.
#pragma once
#include "geoops/GeoOperations.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace ovtest {

using Ring = std::vector<std::pair<double, double>>;

inline CVectorPrimitive Make(int32_t type, std::initializer_list<Ring> parts)
{
    CVectorPrimitive p;
    p.m_type = type;
    for (const Ring& r : parts) {
        for (const auto& [x, y] : r) p.m_points.push_back(CVectorPoint{x, y, 0, 0});
        p.m_partSizes.push_back(int32_t(r.size()));
    }
    return p;
}

inline Ring Square(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline CVectorPrimitive Polygon(std::initializer_list<Ring> parts) { return Make(CVectorPrimitive::TYPE_POLYGON, parts); }
inline CVectorPrimitive Polyline(std::initializer_list<Ring> parts) { return Make(CVectorPrimitive::TYPE_POLYLINE, parts); }

inline std::unique_ptr<CVectorObject> Object(std::vector<CVectorPrimitive> primitives)
{
    auto o = std::make_unique<CVectorObject>();
    o->m_primitives = std::move(primitives);
    return o;
}

// Twice the absolute area of a contour of the engine.
// A point primitive: each point with its second, direction point one unit to the right.
inline CVectorPrimitive PointsAt(std::initializer_list<std::pair<double, double>> at)
{
    CVectorPrimitive p;
    p.Initialize(CVectorPrimitive::TYPE_POINT, 0, 0);
    for (const auto& [x, y] : at) {
        p.m_points.push_back(CVectorPoint{x, y, 0, 0});
        p.m_points.push_back(CVectorPoint{x + 1, y, 0, 0});
    }
    return p;
}

// An empty text anchored at (x, y), running along x.
inline CVectorPrimitive TextAt(double x, double y)
{
    CVectorPrimitive t;
    t.InitializeForText();
    t.m_textPart->m_anchor = CVectorPoint{x, y, 0, 0};
    t.m_textPart->m_direction = CVectorPoint{x + 1, y, 0, 0};
    return t;
}

inline double ContourArea(const CGeoOperations::CGContour& c) { return c.CalcArea(true) / 2; }

}  // namespace ovtest
