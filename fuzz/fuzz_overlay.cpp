// Bytes as polygons, polylines and points on a coarse lattice (so that vertices coincide, edges
// overlap and rings touch), run through one overlay operation or a buffer, results read back.
#include "foundation/error/GisError.h"
#include "geoops/GeoOperations.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

// The first two bytes set the operation and engine options, and the rest is decoded into
// one-primitive objects in two operand groups. Both groups are handed to a single engine, which
// runs one operation. Its result is then read as a whole object, as separate test objects and as
// raw contour points. Nothing is compared, so a run fails only by crashing, by a sanitizer report
// or by an exception of another type.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool init = [] {
        CGisError::Init("-");
        CGisError::SetConsoleDescriptor(-1);
        return true;
    }();
    (void)init;
    // Bytes 0 and 1 are read unconditionally below. The upper limit leaves 1198 bytes for shapes,
    // so fewer than 600 coordinate pairs.
    if (size < 2 || size > 1200) return 0;
    const int ops[] = {1, 2, 4, 8, 16, 32, 64, 2, 4, 0};
    const int op = ops[data[0] % 10];
    // Line mode needs the top bit and operation 2 or 4: byte 131 gives 131 % 10 = 1, hence
    // operation 2 with lines.
    const bool lineMode = data[0] >= 128 && (op == 2 || op == 4);
    const double step = (data[1] & 3) == 0 ? 1e-6 : (data[1] & 3) == 1 ? 0.5 : 1;
    size_t pos = 2;
    std::vector<std::unique_ptr<CVectorObject>> objects[2];
    while (pos + 1 < size) {
        const uint8_t head = data[pos++];
        const int group = head & 1;
        const int type = (head >> 1) % 3 == 0 ? CVectorPrimitive::TYPE_POLYGON
                         : (head >> 1) % 3 == 1 ? CVectorPrimitive::TYPE_POLYLINE
                                                : CVectorPrimitive::TYPE_POINT;
        // Head 27 means group 1, 13 % 3 = 1 for a polyline, and 1 + 3 = 4 vertices. Input ending
        // early gives fewer, even none.
        const int count = 1 + (head >> 3);
        CVectorPrimitive p;
        p.m_type = type;
        for (int i = 0; i < count && pos + 1 < size; ++i, pos += 2) {
            CVectorPoint v{(data[pos] & 15) * step, (data[pos + 1] & 15) * step, 0, data[pos]};
            p.m_points.push_back(v);
            // A point takes two equal entries in m_points and gets no part size.
            if (type == CVectorPrimitive::TYPE_POINT) p.m_points.push_back(v);
        }
        if (type != CVectorPrimitive::TYPE_POINT) p.m_partSizes.push_back(int32_t(p.m_points.size()));
        auto object = std::make_unique<CVectorObject>();
        object->m_primitives.push_back(std::move(p));
        objects[group].push_back(std::move(object));
    }
    try {
        // At the finest step this is about 1e-7, a tenth of the lattice spacing.
        CGeoOperations engine(1e-6 * step + 1e-7);
        if (data[1] & 4) engine.SetDisplacement(C2DPoint{-3, 5});
        if (lineMode) {
            for (auto& o : objects[0])
                for (CVectorPrimitive& p : o->m_primitives)
                    if (p.m_type == CVectorPrimitive::TYPE_POLYLINE) engine.AddLinePrimitive(&p, nullptr);
        } else {
            for (auto& o : objects[0]) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
        }
        for (auto& o : objects[1]) engine.AddObject(o.get(), op == 1 ? 1 : 2, nullptr, (data[1] & 8) ? 15 : 4, nullptr);
        if (op == 0)
            engine.CreateBuffer((data[1] & 16) ? -0.7 : 0.7, 1 + (data[1] >> 5), nullptr);
        else
            engine.DoGeoOperation(op, data[1] & 1);
        CVectorObject out;
        engine.FillResultObject(&out);
        for (int i = 0; i < engine.GeoTestCountResultObjects(); ++i) {
            CVectorObject shown;
            engine.GeoTestFillObject(i, &shown, 1);
        }
        for (int i = 0; i < engine.GetContoursCount(); ++i) {
            // The extra element keeps data() on real storage even for an empty contour.
            std::vector<CVectorPoint> points(size_t(engine.GetPointsCountInContour(i)) + 1);
            engine.FillPoints(i, points.data());
        }
    } catch (CGisError*) {
        // Too many edges at one point: refused, nothing to read.
    } catch (const std::exception&) {
        // The offsetting library's own refusals.
    }
    return 0;
}
