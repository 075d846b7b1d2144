// Casings of styled lines: where the line or its casing stays within two pixels the buffer fills
// as a stroke of the casing width; the drawing equals the one through the offset outline but for
// pixels on the casing's edge.
#include "RendererTestSupport.h"

#include "exchange/GisDataExchange.h"
#include "render/linestyle/LineProgram.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

class LineCasingTest : public RendererTest {
protected:
    int AddProgram(const QString& body)
    {
        std::vector<CStyleCatalogElementLine*> out;
        EXPECT_EQ(CGisDataExchange::ImportLineStylesFromString(u"Begin (0, \"T\"); "_s + body + u" End;"_s, &out), QString());
        if (out.size() != 1) return -1;
        return m_gis->GetStandardStyleCatalog()->UpdateLineStyle(-1, out[0], false);
    }
    QImage DrawWith(bool outlines)
    {
        linestyle::SetCasingOutlines(outlines);
        m_map->GetMapSettings()->BackgroundColor = 0xFFFFFFFF;
        EXPECT_EQ(m_map->Draw(), nullptr);
        linestyle::SetCasingOutlines(false);
        return Image();
    }
};

TEST_F(LineCasingTest, StrokedCasingsMatchTheOutlineButOnTheirEdge)
{
    const QString programs[] = {
        u"LineColor (2); CreateBuffer (3); FillColor (2); FillBuffer; LineColor (1); DrawLine;"_s,
        u"CreateBuffer (0.75); FillColor (0x8000FF00); FillBuffer;"_s,
        u"CreateBuffer (3); FillColor (0x8000FF00); FillBuffer; LineColor (1); LineWidth (0.5); DrawBuffer;"_s,
        u"CreateBuffer (4); FillColor (2); FillBuffer;"_s,
    };
    const std::vector<Ring> lines = {
        {{10, 50}, {12, 51.5}, {14, 50}, {16, 51.5}, {18, 50}, {20, 51.5}},  // a zigzag a pixel and a half high
        {{10, 20}, {90, 24}},                                                 // a long line
        {{30, 70}, {60, 70}, {60, 90}, {30, 90}, {30, 70}},                   // a ring with corners
        {{70, 40}, {90, 42}, {72, 44}},                                       // a sharp turn
    };
    int compared = 0;
    for (const QString& program : programs) {
        SCOPED_TRACE(program.toStdString());
        m_layer = MakeLayer(true, false);
        m_layer->m_type = CGeoLayer::TYPE_VECTOR;
        m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
        const int index = AddProgram(program);
        for (const Ring& line : lines) {
            CVectorObjectStyle style;
            style.SetLineStyle(uint32_t(index), 2, 0xFF0000FF, 2, 0xFFFF0000);
            Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {line}), style);
        }
        const QImage outline = DrawWith(true);
        const QImage stroked = DrawWith(false);
        int painted = 0, differing = 0;
        for (int y = 0; y < outline.height(); ++y)
            for (int x = 0; x < outline.width(); ++x) {
                painted += outline.pixel(x, y) != 0xFFFFFFFF;
                if (outline.pixel(x, y) == stroked.pixel(x, y)) continue;
                ++differing;
                // A differing pixel lies on an edge of the reference drawing.
                bool edge = false;
                for (int dy = -1; dy <= 1 && !edge; ++dy)
                    for (int dx = -1; dx <= 1 && !edge; ++dx) {
                        const int u = x + dx, v = y + dy;
                        if (u >= 0 && v >= 0 && u < outline.width() && v < outline.height())
                            edge = outline.pixel(u, v) != outline.pixel(x, y);
                    }
                EXPECT_TRUE(edge) << x << "," << y;
            }
        EXPECT_GT(painted, 200);
        EXPECT_LT(differing, painted / 8);
        ++compared;
    }
    EXPECT_EQ(compared, 4);
}

}  // namespace
