// Styled-line pens filled as their own outlines against the painter's stroker: the shipped
// catalog's line kinds and the programs below, on lines with zigzags, sharp turns, rings,
// repeated points and parts outside the view, smooth and crisp. The drawings are the same but
// for pixels on the edges of the painter's drawing.
#include "RendererTestSupport.h"

#include "exchange/GisDataExchange.h"
#include "render/linestyle/LineProgram.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <cstdlib>

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

class LineStrokeFillTest : public RendererTest {
protected:
    CStyleCatalog* Standard() const { return m_gis->GetStandardStyleCatalog(); }
    int AddProgram(const QString& body)
    {
        std::vector<CStyleCatalogElementLine*> out;
        EXPECT_EQ(CGisDataExchange::ImportLineStylesFromString(u"Begin (0, \"T\"); "_s + body + u" End;"_s, &out), QString());
        if (out.size() != 1) return -1;
        return Standard()->UpdateLineStyle(-1, out[0], false);
    }
    QImage DrawWith(bool painter)
    {
        linestyle::SetPainterStrokes(painter);
        m_map->GetMapSettings()->BackgroundColor = 0xFFFFFFFF;
        EXPECT_EQ(m_map->Draw(), nullptr);
        linestyle::SetPainterStrokes(false);
        return Image();
    }
    struct SDiff {
        int painted = 0, differing = 0, far = 0, large = 0, largest = 0;
    };
    // Pixels off the background, pixels that differ, those of them more than two pixels off
    // every edge of the reference, those differing by more than an eighth in a channel, and
    // the largest channel difference.
    static SDiff Compare(const QImage& reference, const QImage& image)
    {
        SDiff d;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x) {
                const QRgb a = reference.pixel(x, y), b = image.pixel(x, y);
                d.painted += a != 0xFFFFFFFF;
                if (a == b) continue;
                ++d.differing;
                const int m = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                d.large += m > 32;
                d.largest = std::max(d.largest, m);
                bool edge = false;
                for (int dy = -2; dy <= 2 && !edge; ++dy)
                    for (int dx = -2; dx <= 2 && !edge; ++dx) {
                        const int u = x + dx, v = y + dy;
                        if (u >= 0 && v >= 0 && u < reference.width() && v < reference.height())
                            edge = reference.pixel(u, v) != a;
                    }
                d.far += !edge;
            }
        return d;
    }
};

TEST_F(LineStrokeFillTest, FilledPensMatchThePaintersStrokesButOnTheirEdges)
{
    CStyleCatalog shipped;
    ASSERT_EQ(shipped.ReadFromFile(QStringLiteral(VELTA_BIN_DIR "/Data/StyleCatalog.dat")), nullptr);
    *Standard() = shipped;
    std::vector<int> styles;
    for (int i = 0; i < Standard()->GetLineCount(); ++i) styles.push_back(i);
    const QString programs[] = {
        // The benchmark's style: casing, dashes, chevrons.
        u"LineColor (2); CreateBuffer (3); FillColor (2); FillBuffer; LineColor (1); DashPattern (4, 2); DrawLine; "
        u"DashPattern; LineWidth (0.5); Skip (5); RepeatPoint; MoveTo ((3.5, -2)); LineTo ((0, 0), (3.5, 2)); Skip (20); Repeat;"_s,
        u"LineColor (0x80008000); LineWidth (2); DashPattern (3, 1.5); DrawLine;"_s,
        u"LineColor (1); DashPattern (2, 1, 0.5, 1); DashOffset (0.7); DashCap (0); DrawLine;"_s,
        u"LineColor (1); LineStartCap (20); LineEndCap (18); DashCap (0); DrawLine;"_s,
        u"LineColor (1); LineStartCap (1); LineEndCap (1); LineWidth (1.5); DrawLine;"_s,
        u"LineColor (2); LineWidth (1.5); Skip (2); DrawSourcePiece (6); Skip (2); DrawSourcePiece (0);"_s,
        u"LineColor (1); LineWidth (0.8); RepeatPoint; MoveTo ((0, -2)); LineTo ((2, 0), (0, 2), (0, -2)); Skip (6); Repeat;"_s,
    };
    for (const QString& program : programs) styles.push_back(AddProgram(program));
    const std::vector<Ring> lines = {
        {{8, 92}, {10, 93.5}, {12, 92}, {14, 93.5}, {16, 92}, {18, 93.5}, {20, 92}},  // a tight zigzag
        {{30, 60}, {34, 88}, {38, 60}, {42, 88}, {46, 61}, {50, 88}},                 // a steep zigzag
        {{5, 10}, {95, 30}},                                                          // a long line
        {{60, 50}, {85, 50}, {85, 70}, {60, 70}, {60, 50}},                           // a ring
        {{8, 40}, {25, 44}, {9, 47}, {9, 47}, {26, 55}},                              // sharp turns, a repeated point
        {{55, 80}, {75, 80}, {55, 80.2}},                                             // a hairpin
        {{-20, 15}, {40, -10}, {70, 5}, {130, 12}},                                   // mostly outside the view
    };
    int compared = 0;
    for (int quality : {1, 0}) {
        m_map->GetMapSettings()->VectorRenderingQuality = quality;
        for (float width : {1.5f, 2.0f, 3.5f}) {
            for (int style : styles) {
                SCOPED_TRACE(testing::Message() << "style " << style << " width " << width << " quality " << quality);
                m_layer = MakeLayer(true, false);
                m_layer->m_type = CGeoLayer::TYPE_VECTOR;
                m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
                for (const Ring& line : lines) {
                    CVectorObjectStyle s;
                    s.SetLineStyle(uint32_t(style), width, 0xFF0000C0, 2, 0xFFE08000);
                    Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {line}), s);
                }
                const QImage reference = DrawWith(true);
                const SDiff d = Compare(reference, DrawWith(false));
                EXPECT_GT(d.painted, 100);
                EXPECT_EQ(d.far, 0);
                if (quality) {
                    // Smooth: coverage on the edges moves a little (at most a third where
                    // dashes far apart along the line overlap).
                    EXPECT_LE(d.largest, 85);
                    EXPECT_LE(d.large, d.painted / 50);
                } else {
                    // Crisp: a few edge pixels flip.
                    EXPECT_LE(d.differing, d.painted / 20);
                }
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, 6 * 8);
}

}  // namespace
