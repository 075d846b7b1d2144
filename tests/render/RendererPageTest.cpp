// The coordinate grid and the layout page: strong lines, labels, page borders and numbers.
#include "RendererTestSupport.h"

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

// Fixture for tests that call the page and grid methods of the renderer directly. Since Draw is
// not involved, each test has to prepare the target through Clear first.
class RendererPageTest : public RendererTest {
protected:
    void Clear()
    {
        R()->SetQuality(0);
        R()->EraseBackground(0xFFFFFFFF, nullptr);
        // A null region removes any clip left by an earlier drawing, so the whole target can be
        // painted.
        R()->SetClipRect(nullptr, true, nullptr, nullptr);
    }
};

}  // namespace

TEST_F(RendererPageTest, GridStrongLinesAtFiveSteps)
{
    CMapSettings* s = m_map->GetMapSettings();
    s->GridColor = 0xFF00FF00;
    s->GridColorStrong = 0xFFFF0000;
    Clear();
    // Map 0..1000 in both directions on 100 pixels: a line every 10 pixels, strong every 50.
    R()->DrawGrid(s, 0, 1000, 0.1, 100, nullptr);
    // Row 75 lies midway between the horizontal lines at 70 and 80, so the colour seen here
    // belongs to the vertical line alone.
    EXPECT_EQ(Px(50, 75), 0xFFFF0000u) << "x = 500";
    EXPECT_EQ(Px(10, 75), 0xFF00FF00u) << "x = 100";
    EXPECT_EQ(Px(40, 75), 0xFF00FF00u);
    EXPECT_EQ(Px(75, 50), 0xFFFF0000u) << "y = 500";
    EXPECT_EQ(Px(75, 60), 0xFF00FF00u);
    EXPECT_EQ(Px(75, 75), 0xFFFFFFFFu);
    // A label sits above the right of the strong crossing (500, 500), none at plain crossings.
    auto redIn = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        // Rows and columns divisible by 10 are skipped because they hold the grid lines. What
        // remains red is label text, with some tolerance for softened edges.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += x % 10 != 0 && y % 10 != 0 && (Px(x, y) >> 16 & 0xFF) > 0xC0 &&
                                                 (Px(x, y) & 0xFF) < 0x80;
        return n;
    };
    EXPECT_GT(redIn(51, 34, 100, 50), 5);
    EXPECT_EQ(redIn(11, 64, 40, 80), 0);
    // A step or zoom that is no positive finite number draws nothing (and ends).
    for (double bad : {0.0, -100.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        Clear();
        R()->DrawGrid(s, 0, 1000, 0.1, bad, nullptr);
        // The step is valid here and the zoom is bad. Both calls share one Clear, so a mark from
        // either of them would fail the count.
        R()->DrawGrid(s, 0, 1000, bad, 100, nullptr);
        EXPECT_EQ(Count(0xFFFFFFFF), 10000) << bad;
    }
}

TEST_F(RendererPageTest, GridLabelForms)
{
    EXPECT_EQ(CVectorRendererGDIPlus::FormatGridLabel(false, false, 500, 1500), u"(500, 1500)"_s);
    // The second flag puts the y value first and adds arrows for the axes.
    EXPECT_EQ(CVectorRendererGDIPlus::FormatGridLabel(false, true, 500, 1500), u"(1500\u2191, 500\u2192)"_s);
    // The first flag multiplies by 1000 and drops the sign: 0.05 becomes 50 and -0.1 becomes 100.
    EXPECT_EQ(CVectorRendererGDIPlus::FormatGridLabel(true, false, 0.05, -0.1), u"(50, 100)"_s);
    // A tiny value becomes a plain 0, and a large one is rounded to a whole number without an
    // exponent.
    EXPECT_EQ(CVectorRendererGDIPlus::FormatGridLabel(false, false, 1e-16, -123456789.5), u"(0, -123456790)"_s);
}

TEST_F(RendererPageTest, PageBordersAndNumbersOfTwoPages)
{
    CMapSettings* s = m_map->GetMapSettings();
    s->Layout = true;
    s->PageNumbersColor = 0xFF0000FF;
    const CPrintSettings& p = s->PrintSettings;
    // Pixels divided by dots per inch give inches, and 0.0254 turns them into metres, the unit of
    // the work area.
    const double pw = p.m_printableWidth / double(p.m_horizontalResolution) * 0.0254;
    const double ph = p.m_printableHeight / double(p.m_verticalResolution) * 0.0254;
    // Two pages side by side and one page high leave exactly one inner border, a vertical one.
    s->WorkArea = C2DPoint{2 * pw, ph};
    ASSERT_EQ(m_map->SetTargetSize(200, 150), nullptr);
    auto draw = [&](double zoom) {
        // The view starts 0.01 left of and above the pages, which at zoom 400 is a gap of 4
        // pixels.
        m_map->SetViewPosition(-0.01, 0.01, zoom);
        Clear();
        R()->DrawLayoutPageBorders(m_map->GetTransformer(), s);
    };
    auto blueIn = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = x0; x < x1; ++x) n += (Px(x, y) & 0xFF) > 0xA0 && (Px(x, y) >> 16 & 0xFF) < 0x60;
        return n;
    };
    draw(400);
    // The inner border is one page width from the origin, plus the 0.01 by which the view starts
    // further left.
    const int border = int((pw + 0.01) * 400);
    EXPECT_EQ(Px(border, 60), 0xFFFF8080u) << "the one vertical border";
    EXPECT_EQ(Px(border + 3, 60), 0xFFFFFFFFu);
    int borders = 0;
    for (int x = 0; x < 200; ++x) borders += Px(x, 60) == 0xFFFF8080u;
    // A border may cover two pixel columns, but a second border in this row would exceed the
    // limit.
    EXPECT_LE(borders, 2);
    EXPECT_GT(blueIn(0, border), 20) << "number 1";
    EXPECT_GT(blueIn(border + 1, 200), 20) << "number 2";
    // Pages less than 2 / PageNumbersSize pixels high show no numbers.
    draw(2 / s->PageNumbersSize / ph * 0.9);
    EXPECT_EQ(blueIn(0, 200), 0);
    draw(2 / s->PageNumbersSize / ph * 3);
    EXPECT_GT(blueIn(0, 200), 0);
    // A printer without metrics: no borders, no numbers, no endless loop.
    s->PrintSettings.m_printableWidth = 0;
    draw(400);
    EXPECT_EQ(Count(0xFFFFFFFF), 200 * 150);
}

TEST_F(RendererPageTest, LayoutPaperAndWorkArea)
{
    CMapSettings* s = m_map->GetMapSettings();
    s->Layout = true;
    s->WorkArea = C2DPoint{0.1, 0.1};
    s->PrintSettings.m_physicalOffsetX = 300;  // one inch of margin at 300 dpi
    s->PrintSettings.m_physicalOffsetY = 0;
    // The 600 extra pixels are 300 for each side. Vertically the offset is 0, so the 300 extra all
    // lie at the bottom.
    s->PrintSettings.m_physicalWidth = s->PrintSettings.m_printableWidth + 600;
    s->PrintSettings.m_physicalHeight = s->PrintSettings.m_printableHeight + 300;
    // The work area starts at pixel 0.05 * 500 = 25 and the paper at (0.05 - 0.0254) * 500, about
    // 12. Pixels 10, 15 and 40 therefore fall outside the paper, on the margin and on the work
    // area.
    m_map->SetViewPosition(-0.05, 0.0, 500);  // 100 px = 0.2 m
    Clear();
    R()->DrawLayout(m_map->GetTransformer(), s);
    EXPECT_EQ(Px(10, 10), 0xFFFFFFFFu) << "outside the paper";
    EXPECT_EQ(Px(15, 10), s->MarginsColor) << "margin left of the work area";
    EXPECT_EQ(Px(40, 10), s->BackgroundColor) << "work area";
    EXPECT_EQ(Px(40, 60), s->MarginsColor) << "below the work area: bottom margin";
}

TEST_F(RendererPageTest, AttributeTablePrimitives)
{
    Clear();
    CVectorTransformer* t = m_map->GetTransformer();
    // The two points are opposite corners in map units; y is flipped, so 90 to 70 becomes rows 10
    // to 30.
    R()->DDFillRectangle(CVectorPoint{10, 90}, CVectorPoint{30, 70}, t, 0xFF00FF00);
    EXPECT_EQ(Px(20, 20), 0xFF00FF00u);
    EXPECT_EQ(Px(35, 20), 0xFFFFFFFFu);
    R()->DDDrawRectangle(CVectorPoint{50, 90}, CVectorPoint{90, 50}, t, 0xFFFF0000, 2, 1.5);
    EXPECT_EQ(Px(50, 30), 0xFFFF0000u);
    EXPECT_EQ(Px(70, 30), 0xFFFFFFFFu) << "outlined only";
    // A 2 x 2 source block scaled onto 20 x 20 pixels.
    QImage icon(4, 4, QImage::Format_ARGB32);
    // Everything outside the source block is black, so reading the wrong part of the icon would
    // show in the picture.
    icon.fill(0xFF000000);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) icon.setPixel(2 + x, y, 0xFF0000FF);
    SVRRect source{2, 0, 4, 2};
    R()->DDDrawBitmap(&icon, source, CVectorPoint{10, 40}, CVectorPoint{30, 20}, t);
    // The two samples sit near opposite corners of the 20 x 20 area, which shows that the block is
    // stretched over all of it.
    EXPECT_EQ(Px(11, 61), 0xFF0000FFu);
    EXPECT_EQ(Px(28, 78), 0xFF0000FFu);
    EXPECT_EQ(Px(32, 70), 0xFFFFFFFFu);
    EXPECT_EQ(R()->DDLoadBitmap(QStringLiteral(":/no/such/bitmap.png")), nullptr);
}
