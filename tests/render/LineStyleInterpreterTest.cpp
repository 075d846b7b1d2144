// The line-style interpreter by pixel probes: the worked example, rings, control points,
// upright texts, attribute fields and stored programs that would not end.
#include "RendererTestSupport.h"

#include "exchange/GisDataExchange.h"
#include "render/linestyle/LineProgram.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <QElapsedTimer>
#include <cstring>

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

constexpr uint32_t c1 = 0xFF0000FF, c2 = 0xFFFF0000, white = 0xFFFFFFFF;

class LineStyleInterpreterTest : public RendererTest {
protected:
    CStyleCatalog* Standard() const { return m_gis->GetStandardStyleCatalog(); }
    // The style translated into the standard catalog; its index.
    int AddProgram(const QString& body)
    {
        std::vector<CStyleCatalogElementLine*> out;
        const QString error =
            CGisDataExchange::ImportLineStylesFromString(u"Begin (0, \"T\"); "_s + body + u" End;"_s, &out);
        EXPECT_EQ(error, QString());
        if (out.size() != 1) return -1;
        return Standard()->UpdateLineStyle(-1, out[0], false);
    }
    int AddWords(const std::vector<uint32_t>& words)
    {
        auto* e = new CStyleCatalogElementLine;
        e->m_program = QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(words.size() * 4));
        return Standard()->UpdateLineStyle(-1, e, false);
    }
    static CVectorObjectStyle LineStyle(int index, float width)
    {
        CVectorObjectStyle s;
        s.SetLineStyle(uint32_t(index), width, c1, 2, c2);
        return s;
    }
    // An open line in map units (= pixels, y up).
    CVectorObject* Line(const Ring& points, int index, float width)
    {
        return Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {points}), LineStyle(index, width));
    }
    void Draw()
    {
        m_map->GetMapSettings()->BackgroundColor = white;
        ASSERT_EQ(m_map->Draw(), nullptr);
    }
    void Reset()
    {
        m_layer = MakeLayer(true, false);
        m_layer->m_type = CGeoLayer::TYPE_VECTOR;
        m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
    }
    // Pixels of the colour in the screen rectangle [x0, x1] x [y0, y1].
    int CountIn(uint32_t colour, int x0, int y0, int x1, int y1) const
    {
        const QImage img = Image();
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += img.pixel(x, y) == colour;
        return n;
    }
};

const QString c_example = u"LineColor (1); DrawLine; Skip (5); RepeatPoint; MoveTo ((3.5, -2)); "
                          u"LineTo ((0, 0), (3.5, 2)); Skip (20); Repeat;"_s;

TEST_F(LineStyleInterpreterTest, WorkedExampleDrawsChevronsEveryTwentyWidths)
{
    const int index = AddProgram(c_example);
    // Width 2: chevrons with their points at x = 20 and x = 60 of a line from 10 to 90 at y 50.
    Line({{10, 50}, {90, 50}}, index, 2);
    Draw();
    EXPECT_EQ(Px(50, 50), c1) << "the line itself";
    EXPECT_EQ(Px(50, 49), c1);
    for (int x : {20, 60}) {
        // Arms from the point (x, 50) to (x + 7, 46) and (x + 7, 54).
        EXPECT_GT(CountIn(c1, x + 1, 44, x + 8, 48), 3) << x;
        EXPECT_GT(CountIn(c1, x + 1, 52, x + 8, 56), 3) << x;
    }
    for (int x : {0, 40, 80}) EXPECT_EQ(CountIn(c1, x + 1, 44, x + 8, 47), 0) << "no chevron at " << x;
    // Shorter than 5 W: the line only.
    Reset();
    Line({{10, 50}, {18, 50}}, index, 2);
    Draw();
    EXPECT_EQ(Px(14, 50), c1);
    EXPECT_EQ(CountIn(c1, 0, 0, 99, 47), 0);
    EXPECT_EQ(CountIn(c1, 0, 52, 99, 99), 0);
}

TEST_F(LineStyleInterpreterTest, ClosedRingWalksItsClosingSegment)
{
    // Square ring of side 60: three sides are 180, the middle of the closing side lies at 210.
    for (const auto& [skip, drawn] : std::vector<std::pair<int, bool>>{{210, true}, {250, false}}) {
        Reset();
        const int index = AddProgram(u"FillColor (1); Skip@ (%1); FillCircle@ ((0, 0), 6);"_s.arg(skip));
        CVectorObjectStyle s;
        s.SetPolyFillStyleNone();
        s.SetPolyLineStyle(uint32_t(index), 1, c1, 2, c2);
        Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(20, 20, 80, 80)}), s);
        Draw();
        // The ring starts at (20, 20) map = (20, 80) screen and runs to the right first.
        const QImage img = Image();
        int found = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (img.pixel(x, y) == c1) {
                    ++found;
                    EXPECT_NEAR(x, 20, 4);
                    EXPECT_NEAR(y, 50, 4);
                }
        EXPECT_EQ(found > 0, drawn) << skip;
    }
}

TEST_F(LineStyleInterpreterTest, ControlPoints)
{
    const QString program = u"FillColor (1); FindCtrlPoints; RepeatPoint; PositionToCP; FillCircle@ ((0, 0), 6); Repeat;"_s;
    const int index = AddProgram(program);
    // The last point lies on the first segment: one control point there.
    Line({{10, 50}, {90, 50}, {90, 20}, {40, 50}}, index, 1);
    Draw();
    EXPECT_EQ(Px(40, 50), c1);
    EXPECT_EQ(CountIn(c1, 0, 0, 99, 99), CountIn(c1, 35, 45, 45, 55)) << "only that one";
    // A straight three-point line: the middle of segment 1, only for the object's last part.
    Reset();
    Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {{{10, 50}, {50, 50}, {90, 50}}, {{10, 20}, {50, 20}, {90, 20}}}),
        LineStyle(index, 1));
    Draw();
    EXPECT_EQ(Px(70, 80), c1) << "last part: middle of its segment 1";
    EXPECT_EQ(CountIn(c1, 0, 40, 99, 60), 0) << "the first part has none";
}

TEST_F(LineStyleInterpreterTest, UprightTextFlag)
{
    auto draw = [&](const Ring& line, int flags) {
        Reset();
        Standard()->DeleteLineStyle(Standard()->GetLineCount() - 1);
        const int index = AddProgram(
            u"FillColor (1); Skip@ (40); CreateTxtBuf@ ((0, 0), 0, 24, %1, \"Arial\", \"Fg\"); FillBuffer;"_s.arg(flags));
        Line(line, index, 1);
        Draw();
        return Image();
    };
    const QImage forward = draw({{10, 50}, {90, 50}}, 0);
    const QImage backUpright = draw({{90, 50}, {10, 50}}, 0x10);
    const QImage backPlain = draw({{90, 50}, {10, 50}}, 0);
    auto differ = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    int inked = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) inked += forward.pixel(x, y) == c1;
    ASSERT_GT(inked, 40);
    EXPECT_LT(differ(forward, backUpright), inked / 10) << "turned upright";
    EXPECT_GT(differ(forward, backPlain), inked / 2) << "upside down without the flag";
    // A text of 1.5 pixels is not drawn.
    Reset();
    const int small = AddProgram(u"FillColor (1); CreateTxtBuf@ ((0, 0), 0, 1.5, 0, \"Arial\", \"Fg\"); FillBuffer;"_s);
    Line({{10, 50}, {90, 50}}, small, 1);
    Draw();
    EXPECT_EQ(Count(c1), 0);
}

TEST_F(LineStyleInterpreterTest, StoredProgramsThatWouldNotEndDrawPlain)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), minus = -5, one = 1;
    uint32_t nanBits, minusBits, oneBits;
    std::memcpy(&nanBits, &nan, 4);
    std::memcpy(&minusBits, &minus, 4);
    std::memcpy(&oneBits, &one, 4);
    const std::vector<std::vector<uint32_t>> programs = {
        {0x101, 0, 0x13, 0x2, 0},                 // endless repeat: nothing advances
        {0x101, minusBits, 0x14, oneBits, 0x2, 0},  // negative interval
        {0x6408, oneBits, oneBits, 0},             // a count of 100 numbers past the end
        {0x13, 0x14, oneBits},                      // no End
        {0x101, 0, 0x14, nanBits, 0x2, 0},         // a nan Skip
    };
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray bytes(reinterpret_cast<const char*>(programs[i].data()), qsizetype(programs[i].size() * 4));
        EXPECT_FALSE(linestyle::CheckProgram(bytes));
        Reset();
        Line({{10, 50.5}, {90, 50.5}}, AddWords(programs[i]), 3);
        QElapsedTimer clock;
        clock.start();
        Draw();
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(Px(50, 50), c1) << "plain line in Color1";
        EXPECT_EQ(Px(50, 45), white);
    }
    // A sound program whose repeat never moves (Skip 0 inside the view) still ends.
    Reset();
    const int idle = AddProgram(u"LineColor (2); RepeatPoint; Skip (0); Repeat; DrawLine;"_s);
    Line({{10, 50.5}, {90, 50.5}}, idle, 3);
    QElapsedTimer clock;
    clock.start();
    Draw();
    EXPECT_LT(clock.elapsed(), 2000);
    // A sound program passes the check.
    EXPECT_TRUE(linestyle::CheckProgram(Standard()->GetLineStyle(idle)->m_program));
}

TEST_F(LineStyleInterpreterTest, ColoursCasingAndDashes)
{
    // A casing from the buffer in C2 under the line in blue given as ARGB.
    const int index = AddProgram(u"LineColor (2); CreateBuffer (4); FillColor (2); FillBuffer; "
                                 u"LineColor (0xFF00FF00); LineWidth (1); DashPattern (4, 4); DrawLine;"_s);
    Line({{10, 50}, {90, 50}}, index, 2);
    Draw();
    EXPECT_EQ(Px(50, 47), c2) << "casing 4 W wide";
    EXPECT_EQ(Px(50, 55), white);
    const int green = CountIn(0xFF00FF00, 10, 49, 90, 50);
    EXPECT_GT(green, 40);
    EXPECT_LT(green, 120) << "dashed";
}

}  // namespace
