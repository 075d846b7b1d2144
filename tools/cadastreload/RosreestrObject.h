// A cadastral object under construction in the worker and on its way to the engine.
#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class CGisError;
class CValue;

struct SRosreestrObject {
    struct SPoint {
        double x = 0;
        double y = 0;
    };
    // Type 1 point, 2 polyline, 4 polygon (the vector primitive codes). A point primitive holds
    // pairs (position, a point east of it at the circle's radius) and no part sizes.
    struct SPrimitive {
        int32_t m_type = 0;
        std::vector<int32_t> m_parts;  // points per part
        std::vector<SPoint> m_points;  // all parts one after the other
    };

    std::vector<SPrimitive> m_primitives;
    uint32_t m_color = 0xFF808080;
    // Empty until the first attribute is set, then one text per layer-structure field.
    std::vector<QString> m_attributes;

    // The object record: P, each primitive (type, K, K part sizes, N, N points), colour, A, each
    // attribute (length in UTF-16 units, the units). Empty when a count does not fit an int32.
    QByteArray Serialize() const;
    // Reads an object record over the object's primitives, colour and attributes. False when a
    // count is negative or runs past the end of the record (the object is then unchanged).
    bool Deserialize(const char* data, int64_t size);
    // Engine only: the geometry value, without projection, its polygon fill in the object's
    // colour.
    CGisError* ToValue(CValue* value) const;
    // Its length: 4 + sum(12 + 4K + 16N) + 8 + sum(4 + 2L).
    int64_t SerializedSize() const;
};
