// Buffers against results recorded from the earlier implementation (tests/data/geoops/
// buffer_results.txt): every contour, its list (outer or hole), its points in order to the last
// bit, and the written polygon's parts. A mismatch writes the current dump next to the test
// binary for diffing.
#include "OverlayTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

using namespace ovtest;

namespace {

// Adjacent parcels of 20 points on a jittered grid that share their corners.
std::vector<std::unique_ptr<CVectorObject>> Parcels(int side, double cell, unsigned seed)
{
    // The seed makes each run produce the same grid. The recorded results depend on it and on the
    // order of the draws.
    std::mt19937 rng(seed);
    // Neighbouring corners move towards each other by at most 0.3 of a cell, so they stay at least
    // 0.7 apart and the parcels do not fold over.
    std::uniform_real_distribution<double> jitter(-0.15 * cell, 0.15 * cell);
    std::vector<std::pair<double, double>> corners;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) corners.emplace_back(x * cell + jitter(rng), y * cell + jitter(rng));
    // Each row holds side + 1 corners; with side 4, corner(1, 2) is element 2 * 5 + 1 = 11.
    auto corner = [&](int x, int y) { return corners[size_t(y * (side + 1) + x)]; };
    std::vector<std::unique_ptr<CVectorObject>> out;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::pair<double, double> c[4] = {corner(x, y), corner(x + 1, y), corner(x + 1, y + 1), corner(x, y + 1)};
            Ring ring;
            for (int s = 0; s < 4; ++s)
                for (int i = 0; i < 5; ++i) {
                    // t runs from 0 to 0.8. The end of a side is left out because it is the first
                    // point of the next one, so four sides give 20 distinct points.
                    const double t = i / 5.0;
                    const auto& [ux, uy] = c[s];
                    const auto& [vx, vy] = c[(s + 1) % 4];
                    // Neighbours walk their common side in opposite directions, so matching points
                    // are computed from different ends and may differ by rounding.
                    ring.emplace_back(ux + t * (vx - ux), uy + t * (vy - uy));
                }
            out.push_back(Object({Polygon({ring})}));
        }
    return out;
}



// Gives each text a fixed 4 by 2 box whatever it says, so the results do not depend on fonts or on
// a renderer.
bool TextBox(CVectorRenderer*, const CVectorPrimitive* t, CVectorPoint c[4])
{
    // The anchor's y is negated, and the box extends from there towards smaller y: an anchor y of
    // 5 gives corners at -5 and -7.
    const double x = t->m_textPart->m_anchor.x, y = -t->m_textPart->m_anchor.y;
    c[0] = {x, y, 0, 0};
    c[1] = {x + 4, y, 0, 0};
    c[2] = {x + 4, y - 2, 0, 0};
    c[3] = {x, y - 2, 0, 0};
    return true;
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...)
{
    // One call adds at most 255 characters and the rest is cut off. Longer lines have to be built
    // from several calls, as Dump does with the part sizes.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// Writes contours as the engine holds them and then the polygon made from them, so a difference
// shows whether the contours or only the final object changed.
void Dump(std::string& out, CGeoOperations& engine)
{
    Append(out, "outer %zu holes %zu\n", engine.GetOuterContours().size(), engine.GetHoleContours().size());
    for (const auto* list : {&engine.GetOuterContours(), &engine.GetHoleContours()})
        for (const CGeoOperations::CGContour* c : *list) {
            // %a prints a double exactly in hexadecimal, so comparing the text compares the values
            // to the last bit.
            Append(out, "contour %zu children %zu area %a\n", c->size(), c->m_children.size(), c->m_area);
            for (const CGeoOperations::CGPoint* p : *c) Append(out, "%a %a\n", p->x, p->y);
        }
    CVectorObject result;
    // Not an error here: a result without an object is recorded as "empty" and compared like the
    // others.
    if (!engine.FillResultObject(&result)) {
        out += "empty\n";
        return;
    }
    for (const CVectorPrimitive& p : result.m_primitives) {
        Append(out, "primitive %d parts", int(p.m_type));
        for (int32_t size : p.m_partSizes) Append(out, " %d", size);
        out += "\n";
    }
}

struct SCase {
    const char* name;
    double tolerance;
    // A negative distance shrinks polygons, a positive one grows them.
    double distance;
    int segments;
    std::function<std::vector<std::unique_ptr<CVectorObject>>()> objects;
    bool oneEngine = true;  // all objects into one engine, else one engine per object
    // Installs TextBox and passes a non-null renderer for the case.
    bool texts = false;
};

}  // namespace

TEST(OverlayBuffers, ResultsStayAsRecorded)
{
    // The inner lambda holds its own copy of the primitives, because the arguments are gone by the
    // time the case runs.
    auto one = [](std::vector<CVectorPrimitive> primitives) {
        return [primitives] {
            std::vector<std::unique_ptr<CVectorObject>> out;
            out.push_back(Object(primitives));
            return out;
        };
    };
    // Names, order and parameters all shape the dump, so adding, moving or changing a case also
    // requires new recorded results.
    const SCase cases[] = {
        {"point 36", 1e-6, 10, 36, one({PointsAt({{100, 100}})})},
        {"point 3", 1e-6, 10, 3, one({PointsAt({{100, 100}})})},
        {"point snapped", 2e-3, 0.1, 400, one({PointsAt({{0.0123, -7.5}})})},
        {"crossing polylines", 1e-6, 1, 16, one({Polyline({{{0, 0}, {10, 10}}}), Polyline({{{0, 10}, {10, 0}}})})},
        {"polygon and far point", 1e-6, 1, 16, one({Polygon({Square(0, 0, 10, 10)}), PointsAt({{100, 100}})})},
        {"shrunk away", 1e-6, -3, 16, one({Polygon({Square(0, 0, 10, 4)})})},
        {"overlapping with hole and line", 1e-6, 0.5, 64,
         one({Polygon({Square(0, 0, 10, 10), Square(3, 3, 7, 7)}), Polygon({Square(5, 5, 15, 15)}),
              Polyline({{{20, 0}, {30, 10}}})})},
        {"hole shrinks", 1e-6, 1, 16, one({Polygon({Square(0, 0, 10, 10), Square(3, 3, 7, 7)})})},
        {"hole shrunk inwards", 1e-6, -1, 16, one({Polygon({Square(0, 0, 10, 10), Square(3, 3, 7, 7)})})},
        {"figure eight", 1e-6, 0.25, 64, one({Polygon({{{0, 0}, {4, 4}, {4, 0}, {0, 4}}})})},
        {"spike", 1e-6, 0.25, 64, one({Polygon({{{0, 0}, {4, 0}, {4, 2}, {8, 2}, {4, 2}, {4, 4}, {0, 4}}})})},
        {"plain ring", 1e-6, 0.25, 64, one({Polygon({Square(0, 0, 4, 4)})})},
        {"clockwise ring", 1e-6, 0.25, 64, one({Polygon({{{0, 0}, {0, 4}, {4, 4}, {4, 0}}})})},
        {"text", 1e-6, 0.5, 16, one({TextAt(0, 0)}), true, true},
        {"text and polyline", 1e-6, 0.5, 16, one({TextAt(0, 0), Polyline({{{-5, -5}, {10, 3}, {2, 8}}})}), true, true},
        {"lines and points apart", 1e-6, 0.75, 12,
         one({Polyline({{{0, 0}, {5, 0}}, {{0, 3}, {5, 3}, {5, 9}}}), PointsAt({{20, 20}, {20.5, 20}}),
              Polygon({Square(40, 0, 44, 4)})})},
        {"parcels together", 1e-6, 10, 16, [] { return Parcels(4, 100, 7); }},
        {"parcels shrunk together", 1e-6, -12, 16, [] { return Parcels(4, 100, 7); }},
        {"parcels shrunk each", 1e-6, -12, 16, [] { return Parcels(4, 100, 7); }, false},
        {"parcels grown each", 1e-6, 10, 16, [] { return Parcels(4, 100, 11); }, false},
        {"parcels grown each, coarse", 0.05, 10, 5, [] { return Parcels(3, 100, 13); }, false},
    };
    std::string actual;
    for (const SCase& c : cases) {
        Append(actual, "case %s\n", c.name);
        const auto objects = c.objects();
        // The hook is static and is set again for each case, so a text case does not affect the
        // next one.
        CGeoOperations::sm_calcTextRectangle = c.texts ? TextBox : nullptr;
        // Serves only as a non-null pointer; TextBox never reads it.
        auto* renderer = c.texts ? reinterpret_cast<CVectorRenderer*>(&actual) : nullptr;
        if (c.oneEngine) {
            CGeoOperations engine(c.tolerance);
            // The engine gets raw pointers while objects keeps ownership; objects is declared
            // earlier and so outlives the engine.
            for (const auto& o : objects) engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
            // Null means success. A failure ends the test here, before anything is compared.
            ASSERT_EQ(engine.CreateBuffer(c.distance, c.segments, renderer), nullptr) << c.name;
            Dump(actual, engine);
        } else {
            for (const auto& o : objects) {
                // A new engine for each object keeps neighbours from being merged. The dumps
                // follow one another under a single case heading.
                CGeoOperations engine(c.tolerance);
                engine.AddObject(o.get(), 1, nullptr, 15, nullptr);
                ASSERT_EQ(engine.CreateBuffer(c.distance, c.segments, renderer), nullptr) << c.name;
                Dump(actual, engine);
            }
        }
    }
    // Cleared so that later tests in the same process do not measure texts with TextBox.
    CGeoOperations::sm_calcTextRectangle = nullptr;

    QFile file(QStringLiteral(VELTA_TEST_DATA "/geoops/buffer_results.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    if (expected != QByteArray::fromStdString(actual)) {
        QFile dump(QStringLiteral("buffer_results.actual.txt"));
        if (dump.open(QIODevice::WriteOnly)) dump.write(actual.data(), qint64(actual.size()));
        // Name the first case that differs.
        const QList<QByteArray> want = expected.split('\n'), got = QByteArray::fromStdString(actual).split('\n');
        QByteArray current;
        // Only the common length is compared. If one dump is just a longer version of the other,
        // the loop finds nothing and the line counts are reported below.
        for (qsizetype i = 0; i < std::min(want.size(), got.size()); ++i) {
            // Updated before the comparison, so a differing heading is already reported under its
            // own expected name.
            if (want[i].startsWith("case ")) current = want[i];
            if (want[i] != got[i]) {
                ADD_FAILURE() << current.constData() << ", line " << i + 1 << ": expected " << want[i].constData()
                              << ", got " << got[i].constData();
                return;
            }
        }
        ADD_FAILURE() << "expected " << want.size() << " lines, got " << got.size();
    }
}
