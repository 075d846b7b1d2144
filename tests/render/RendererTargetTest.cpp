// The renderer's target: sizing, scrolling and erasing, and the three units of line widths.
#include "RendererTestSupport.h"

#include <cmath>

using namespace rtest;

namespace {

// A target whose pixel (x, y) holds the colour 0xFF000000 | (x << 8) | y.
void Stamp(CVectorRenderer& r)
{
    // Each pixel gets a colour that names its own position, so after a move or resize the colour
    // tells where the pixel came from. Coordinates must stay below 256 to fit their 8 bits.
    for (int y = 0; y < r.GetTargetHeight(); ++y)
        for (int x = 0; x < r.GetTargetWidth(); ++x) {
            // Right and bottom are exclusive, so this rectangle covers a single pixel.
            const RECT px{x, y, x + 1, y + 1};
            r.EraseBackground(0xFF000000u | uint32_t(x) << 8 | uint32_t(y), &px);
        }
}

// The colour Stamp gives to pixel (x, y), used as the expected value in the table.
uint32_t Mark(int x, int y) { return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y); }

}  // namespace

TEST(RendererTarget, SizingScrollingAndErasingTable)
{
    // One row of the table: act runs on a freshly stamped 20 x 10 target, w and h are the size
    // expected afterwards, and probes are the pixels to check.
    struct Case {
        const char* name;
        std::function<void(CVectorRendererGDIPlus&)> act;
        int w, h;
        // (x, y) -> expected mark of the old picture, or 0 for "any".
        std::vector<std::tuple<int, int, uint32_t>> probes;
    };
    // Pixels that a move leaves uncovered keep their old content. After moving by (3, 2), pixel
    // (3, 2) holds mark (0, 0), while (1, 1) still holds its own. A move by the full width changes
    // nothing.
    const std::vector<Case> cases = {
        {"0x5 refused", [](auto& r) {
             CGisError* e = r.SetTargetSize(0, 5, true);
             ASSERT_NE(e, nullptr);
             EXPECT_EQ(e->m_code, 3);
             EXPECT_EQ(e->m_text, u"CVectorRenderer::SetTargetSize, width < 1 || height < 1");
         }, 20, 10, {{0, 0, Mark(0, 0)}, {19, 9, Mark(19, 9)}}},
        {"same size no-op", [](auto& r) {
             // The same buffer address shows that an unchanged size does not allocate a new
             // target.
             const uint8_t* before = r.GetTargetBuffer();
             EXPECT_EQ(r.SetTargetSize(20, 10, false), nullptr);
             EXPECT_EQ(r.GetTargetBuffer(), before);
         }, 20, 10, {{5, 5, Mark(5, 5)}}},
        {"grow keeps top-left", [](auto& r) { EXPECT_EQ(r.SetTargetSize(30, 15, true), nullptr); }, 30, 15,
         {{0, 0, Mark(0, 0)}, {19, 9, Mark(19, 9)}, {7, 3, Mark(7, 3)}}},
        {"shrink keeps top-left", [](auto& r) { EXPECT_EQ(r.SetTargetSize(8, 4, true), nullptr); }, 8, 4,
         {{0, 0, Mark(0, 0)}, {7, 3, Mark(7, 3)}}},
        {"move 0,0", [](auto& r) { r.MoveTarget(0, 0); }, 20, 10, {{3, 3, Mark(3, 3)}}},
        {"move by whole width", [](auto& r) { r.MoveTarget(20, 0); }, 20, 10, {{3, 3, Mark(3, 3)}, {0, 9, Mark(0, 9)}}},
        {"move right-down", [](auto& r) { r.MoveTarget(3, 2); }, 20, 10,
         {{3, 2, Mark(0, 0)}, {19, 9, Mark(16, 7)}, {1, 1, Mark(1, 1)}}},
        {"move left-up", [](auto& r) { r.MoveTarget(-4, -1); }, 20, 10, {{0, 0, Mark(4, 1)}, {15, 8, Mark(19, 9)}}},
        {"erase past the edge", [](auto& r) {
             // The right edge 40 lies beyond the width of 20; the rectangle is cut to the target
             // and columns 15 to 19 are erased.
             const RECT past{15, 5, 40, 10};
             r.EraseBackground(0xFF123456, &past);
         }, 20, 10, {{14, 5, Mark(14, 5)}, {15, 5, 0xFF123456}, {19, 9, 0xFF123456}, {19, 4, Mark(19, 4)}}},
        {"erase below the last row", [](auto& r) {
             // The bottom edge 11 exceeds the 10 rows, and here nothing is erased at all, unlike a
             // rectangle too wide on the right.
             const RECT below{0, 5, 10, 11};
             r.EraseBackground(0xFF123456, &below);
         }, 20, 10, {{0, 5, Mark(0, 5)}}},
        {"erase everything", [](auto& r) { r.EraseBackground(0xFFABCDEF, nullptr); }, 20, 10, {{0, 0, 0xFFABCDEF}, {19, 9, 0xFFABCDEF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVectorRendererGDIPlus r;
        ASSERT_EQ(r.SetTargetSize(20, 10, false), nullptr);
        Stamp(r);
        c.act(r);
        EXPECT_EQ(r.GetTargetWidth(), c.w);
        EXPECT_EQ(r.GetTargetHeight(), c.h);
        for (auto [x, y, want] : c.probes) EXPECT_EQ(r.GetPixel(x, y), want) << x << "," << y;
        const STargetFormat f = r.DescribeTargetFormat();
        EXPECT_EQ(f.m_width, c.w);
        // Four bytes per pixel and no padding at the end of a row: 20 pixels take 80 bytes.
        EXPECT_EQ(f.m_bytesPerLine, c.w * 4);
        EXPECT_TRUE(f.m_topDown);
    }
}

class RendererWidthTest : public RendererTest {};

TEST_F(RendererWidthTest, WidthEncodingsDrawTheirPixels)
{
    struct Case {
        // The stored number also encodes its unit: a negative value is multiplied by the width
        // factor, and one scaled by 2^64 is in map units and follows the zoom.
        float stored;
        double factor, zoom, pixels;
    };
    // Worked through: 2 * 1.5 = 3 pixels, and one map unit at zoom 4 is 4 pixels. Infinity and NaN
    // fall back to 1, and 1e30 is limited to 4 * 100 = 400.
    const Case cases[] = {
        {-2.0f, 1.5, 1, 3},
        {float(std::ldexp(1.0, 64)), 1, 4, 4},  // one map unit stored scaled by 2^64
        {5.0f, 1, 1, 5},
        {std::numeric_limits<float>::infinity(), 1, 1, 1},
        {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1},
        {1e30f, 1, 1, 400},  // held to four times the larger side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        m_map->SetLineWidthCoeff(c.factor);
        // The top edge is 100 / zoom, so the map origin stays at the bottom-left corner for each
        // zoom.
        m_map->SetViewPosition(0, 100 / c.zoom, c.zoom);
        SVectorRendererParams params;
        // The params are set up anew for each case, after the factor and the view have been
        // changed.
        R()->InitRendererParams(&params, m_map.get(), m_entry, m_map->GetTransformer(), nullptr);
        EXPECT_DOUBLE_EQ(R()->GetRealLineWidth(c.stored, &params), c.pixels);
    }
    // Drawn: a horizontal line of width -2 with factor 1.5 covers 3 rows.
    m_map->SetLineWidthCoeff(1.5);
    m_map->SetViewPosition(0, 100, 1);
    CVectorObjectStyle s;
    s.SetLineStyleSolid(-2.0f, 0xFF0000FF);
    // Map y 50.5 is the middle of screen row 49. A width of 3 then reaches 1.5 pixels to each side
    // and fills rows 48 to 50 completely, with no half-covered rows.
    Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {{{10, 50.5}, {90, 50.5}}}), s);
    ASSERT_EQ(m_map->Draw(), nullptr);
    int rows = 0;
    for (int y = 40; y < 60; ++y) rows += Px(50, y) == 0xFF0000FF;
    EXPECT_EQ(rows, 3);
}
