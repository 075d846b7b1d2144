// The binding a layout frame keeps in its polygon (the 64 bytes in the places of the polygon's
// text anchor and direction point), and the frame list the image export georeferences through.
#pragma once
#include "model/primitives/VectorPrimitive.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

class CGisMain;
class CVectorGeoLayer;

struct SLayoutFramePart {
    GUID m_guid{};
    double m_ratio = 0;      // page metres per map unit of the bound map
    double m_rotation = 0;   // degrees
    int32_t m_applyScale = 0;
    int32_t m_flags = 0;     // bit 0: the view origin is fixed
    double m_originX = 0;    // map coordinates of the top-left corner of the unrotated view
    double m_originY = 0;
    char m_reserved[8] = {};

    enum : int32_t { FLAG_FIXED_ORIGIN = 1 };

    static SLayoutFramePart From(const CFramePrimitive* frame)
    {
        SLayoutFramePart part;
        if (frame) std::memcpy(static_cast<void*>(&part), static_cast<const void*>(frame), sizeof(part));
        return part;
    }
    void To(CFramePrimitive* frame) const
    {
        if (frame) std::memcpy(static_cast<void*>(frame), static_cast<const void*>(this), sizeof(*this));
    }
    bool FixedOrigin() const { return (m_flags & FLAG_FIXED_ORIGIN) != 0; }
};
static_assert(sizeof(SLayoutFramePart) == 64 && sizeof(CFramePrimitive) == 64);

// One frame of a layout as the export sees it: its binding and its rectangle on the page.
struct SLayoutFrameInfo {
    SLayoutFramePart m_part;
    double m_left = 0;
    double m_top = 0;
    double m_width = 0;
    double m_height = 0;
};

// Every frame part of the layout layer's objects whose bound frame exists, in object and
// primitive order, with the bound frame's name.
void CollectLayoutFrames(CGisMain* gis, CVectorGeoLayer* layoutLayer, std::vector<SLayoutFrameInfo>& frames,
                         std::vector<QString>* names);

// The six world-file values of an image of the whole page at dpi georeferenced through the
// frame, whose map's view origin is (ox, oy) (the fixed one when the frame has it): A, D, B, E
// and C, F naming the centre of the upper-left pixel.
void LayoutWorldFileValues(const SLayoutFrameInfo& frame, double ox, double oy, double dpi, double out[6]);
