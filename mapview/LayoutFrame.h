// The binding a layout frame keeps in its polygon (the 64 bytes in the places of the polygon's
// text anchor and direction point), and the frame list the image export georeferences through.
#pragma once
#include "model/primitives/LayoutFramePart.h"
#include "model/primitives/VectorPrimitive.h"
#include "platform/win/WinTypes.h"

#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

class CGisMain;
class CVectorGeoLayer;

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
