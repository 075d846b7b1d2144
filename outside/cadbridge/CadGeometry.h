// Between GDAL's DXF features and the engine's primitives.
#pragma once
#include "model/primitives/VectorPrimitive.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

class CVectorRenderer;
class CGisError;
class OGRGeometry;
class OGRFeature;

namespace cadbridge {

// The label of a text entity as its style string gives it.
struct SLabel {
    bool present = false;
    QString text;
    QString font;
    double height = 0;  // ground units
    double angle = 0;   // degrees
    int anchor = 0;     // OGR anchor 1..12; 0 when the style names none
};
SLabel ReadLabel(const char* style);

// The primitives of a geometry: points, polylines (a multi-line as parts), polygons (every
// ring of a polygon or multi-polygon a part); a collection gives one primitive per member.
void AppendPrimitives(const OGRGeometry* geometry, std::vector<CVectorPrimitive>& out);

// A text primitive at the insertion point; without an anchor in the style, MTEXT hangs from
// its top-left corner and TEXT stands on its base line.
CGisError* MakeText(double x, double y, const SLabel& label, bool mtext, CVectorRenderer* renderer,
                    CVectorPrimitive* out);

// A feature's geometry for a primitive (null for one that has none); a text becomes a point
// with its label style.
std::unique_ptr<OGRGeometry> PrimitiveGeometry(const CVectorPrimitive& primitive, std::string* style);

}  // namespace cadbridge
