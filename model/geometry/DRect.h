// Axis-aligned rectangle of doubles; note the order: both x bounds, then both y bounds.
#pragma once
#include "model/geometry/Point2D.h"

#include <algorithm>

// A default rectangle is the point (0, 0), not an empty one, so Init must come before the first
// Resize. Without it, adding (5, 5) gives 0 to 5 on both axes.
struct DRECT {
    double xmin = 0;
    double xmax = 0;
    double ymin = 0;
    double ymax = 0;

    template <class P>
    void Init(const P& p)
    {
        xmin = xmax = p.x;
        ymin = ymax = p.y;
    }
    template <class P>
    void Init(const P& a, const P& b)
    {
        xmin = std::min(a.x, b.x);
        xmax = std::max(a.x, b.x);
        ymin = std::min(a.y, b.y);
        ymax = std::max(a.y, b.y);
    }
    // Only ever grows the rectangle. A NaN coordinate fails both comparisons and changes nothing.
    template <class P>
    void Resize(const P& p)
    {
        if (p.x < xmin) xmin = p.x;
        if (p.x > xmax) xmax = p.x;
        if (p.y < ymin) ymin = p.y;
        if (p.y > ymax) ymax = p.y;
    }
    void Resize(const DRECT& r)
    {
        if (r.xmin < xmin) xmin = r.xmin;
        if (r.xmax > xmax) xmax = r.xmax;
        if (r.ymin < ymin) ymin = r.ymin;
        if (r.ymax > ymax) ymax = r.ymax;
    }
    // Closed intervals: rectangles that only touch count as crossing.
    bool IsCross(const DRECT& r) const
    {
        return xmin <= r.xmax && r.xmin <= xmax && ymin <= r.ymax && r.ymin <= ymax;
    }
    // Points on the border count as inside, and z plays no part.
    bool TestPoint(const CVectorPoint& p) const
    {
        return xmin <= p.x && p.x <= xmax && ymin <= p.y && p.y <= ymax;
    }
};

// Four doubles with no padding between or after them.
static_assert(sizeof(DRECT) == 32);
