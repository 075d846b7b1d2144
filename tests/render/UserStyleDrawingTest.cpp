// Swatches of a combined style whose user elements (type 255) have private copies: the symbol,
// the line, the outline and the fill are drawn from the copies; without copies the swatches
// draw as before (no fill, the standard symbol's fallback, plain lines).
#include "RendererTestSupport.h"

#include "render/styles/AVOSRenderer.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QBuffer>
#include <QPainter>

using namespace rtest;

namespace {

// Draws single swatches into an offscreen image and counts pixels of an exact colour to see what
// was painted. Styled lines are diverted through a global hook to a recorder, so they are judged
// by the number of calls and the closed flag instead of by ink. The fixture swaps the hook in
// before each test and puts the old one back afterwards. The test adds private copies to one style
// step by step, so its checks depend on their order and on the call counter carrying over between
// swatches.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

int g_styledCalls = 0;
bool g_closed = false;
// Stands in for the styled line drawing and paints nothing. It is a free function, so its results
// go to globals.
void RecordStyledLine(CVectorRendererGDIPlus*, const C2DPointF*, int, bool closed, uint32_t, uint32_t, double,
                      const CStyleCatalogElementLine*, SVectorRendererParams*)
{
    ++g_styledCalls;
    g_closed = closed;
}

class UserStyleDrawing : public RendererTest {
protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        m_saved = SVectorRendererHooks::sm_drawStyledLine;
        SVectorRendererHooks::sm_drawStyledLine = &RecordStyledLine;
        // The counter is global and would otherwise carry over from an earlier test. g_closed
        // keeps its old value, so it means something only after a counted call.
        g_styledCalls = 0;
    }
    void TearDown() override
    {
        // The hook is static, so leaving the recorder in place would affect later tests in the
        // same process.
        SVectorRendererHooks::sm_drawStyledLine = m_saved;
        RendererTest::TearDown();
    }
    // One swatch of the kind, 80 x 60 pixels.
    QImage Swatch(const CVectorObjectStyleAdvanced& style, int kind)
    {
        CAVOSRenderer r(m_gis.get());
        r.m_width = 80;
        r.m_height = 60;
        r.m_normalBackground = 0xFFFFFFFF;
        QImage img(80, 60, QImage::Format_ARGB32);
        // The grey start colour is neither of the counted colours, so pixels the renderer leaves
        // untouched never count.
        img.fill(0xFF808080);
        QPainter p(&img);
        r.Draw(&style, kind, &p, 0, 0, false);
        p.end();
        return img;
    }
    static int Count(const QImage& img, uint32_t colour)
    {
        int n = 0;
        // Only exact matches count, alpha included. Blended edge pixels are missed, so the tests
        // compare with lower bounds.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == colour;
        return n;
    }
    static CStyleCatalogElementFill* RedFill()
    {
        auto* element = new CStyleCatalogElementFill;
        QImage tile(4, 4, QImage::Format_ARGB32);
        // A tile of one colour gives the same pixels wherever the tiling starts.
        tile.fill(kRed);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        element->m_image = std::make_unique<CStyleCatalogElementFill::CFillImage>();
        // SetData takes the encoded PNG bytes and returns null on success. EXPECT is used because
        // ASSERT cannot return from a function with a result.
        EXPECT_EQ(element->m_image->SetData(png), nullptr);
        return element;
    }
    static CStyleCatalogElementSymbol* BlueSquare()
    {
        auto* s = new CStyleCatalogElementSymbol;
        s->m_width = s->m_height = 10;
        // The anchor is the middle of the 10 x 10 square, so the symbol is centred on its point
        // and covers the middle of the swatch.
        s->m_anchorX = s->m_anchorY = 5;
        auto* o = new CVectorObject;
        o->m_primitives.push_back(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(0, 0, 10, 10)}));
        o->m_style = Solid(kBlue);
        s->AddObject(o);
        return s;
    }

    decltype(SVectorRendererHooks::sm_drawStyledLine) m_saved = nullptr;
};

}  // namespace

TEST_F(UserStyleDrawing, PrivateCopiesDrawTheUserElements)
{
    CVectorObjectStyleAdvanced style;
    // 7 is 1 + 2 + 4: symbol, line and polygon parts are all on.
    style.m_parts = 7;
    style.m_fillType = 255;
    style.m_polyLineType = 255;
    style.m_polyLineWidth = 2;
    style.m_lineType = 255;
    style.m_lineWidth = 2;
    style.m_pointType = 255;
    style.m_pointForeground = kBlue;

    // Without copies: no fill, plain lines, no symbol (the standard catalog is empty).
    const QImage bare = Swatch(style, CAVOSRenderer::KIND_POLYGON);
    EXPECT_EQ(Count(bare, kRed), 0);
    EXPECT_EQ(Count(Swatch(style, CAVOSRenderer::KIND_POINT), kBlue), 0);
    Swatch(style, CAVOSRenderer::KIND_LINE);
    // Nothing has reset the counter since SetUp, so this covers the outline of the polygon swatch
    // too.
    EXPECT_EQ(g_styledCalls, 0) << "no line element without a copy";

    style.m_refs[CVectorObjectStyleAdvanced::REF_FILL].m_copy.reset(RedFill());
    style.m_refs[CVectorObjectStyleAdvanced::REF_SYMBOL].m_copy.reset(BlueSquare());
    // Each reset hands the new element to the style. REF_OUTLINE still has none, so the next
    // polygon swatch keeps a plain outline.
    style.m_refs[CVectorObjectStyleAdvanced::REF_LINE].m_copy.reset(new CStyleCatalogElementLine);
    const QImage filled = Swatch(style, CAVOSRenderer::KIND_POLYGON);
    // The swatch has 80 x 60 = 4800 pixels, so the bound leaves ample room for margins and the
    // outline.
    EXPECT_GT(Count(filled, kRed), 1000) << "the fill from its private copy";
    EXPECT_EQ(filled.pixel(40, 30), kRed);
    EXPECT_EQ(g_styledCalls, 0) << "the outline has no copy yet: plain";
    const QImage point = Swatch(style, CAVOSRenderer::KIND_POINT);
    EXPECT_GT(Count(point, kBlue), 50) << "the symbol from its private copy";
    EXPECT_EQ(point.pixel(40, 30), kBlue);
    Swatch(style, CAVOSRenderer::KIND_LINE);
    EXPECT_EQ(g_styledCalls, 1) << "the line goes to the interpreter with its copy";
    EXPECT_FALSE(g_closed);

    style.m_refs[CVectorObjectStyleAdvanced::REF_OUTLINE].m_copy.reset(new CStyleCatalogElementLine);
    // The line swatch left the counter at 1, so it is cleared to count the outline alone.
    g_styledCalls = 0;
    Swatch(style, CAVOSRenderer::KIND_POLYGON);
    EXPECT_EQ(g_styledCalls, 1) << "the outline from its copy";
    EXPECT_TRUE(g_closed);
}
