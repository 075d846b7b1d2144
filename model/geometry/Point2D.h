// Point types of the plane geometry: map points, screen points and the stored vertex.
#pragma once
#include <QString>
#include <cstdint>

// A point of two doubles (map or screen coordinates).
struct C2DPoint {
    double x = 0;
    double y = 0;

    // "%.12lg,%.12lg": the XML text form.
    QString ToXmlString() const;
};

// A screen point of two floats.
struct C2DPointF {
    float x = 0;
    float y = 0;
};

// The 32-byte vertex of all stored geometry; value is a per-vertex word that geometry
// operations copy but never interpret. x and y sit where C2DPoint has them.
struct CVectorPoint {
    double x = 0;
    double y = 0;
    double z = 0;
    int64_t value = 0;

    // "%.12lg,%.12lg,%.12lg,%I64i": the XML text form.
    QString ToXmlString() const;
};

static_assert(sizeof(C2DPoint) == 16);
static_assert(sizeof(C2DPointF) == 8);
static_assert(sizeof(CVectorPoint) == 32);
