// The standard style catalog of the program tree (build/bin/Data/StyleCatalog.dat): every
// symbol, line kind and fill draws in the object's own colours, and no two look the same.
#include "RendererTestSupport.h"

#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include <set>

using namespace rtest;

namespace {

// Each catalog element is drawn alone through the windowless map of the base fixture, and the
// picture is judged by counting pixels of exact colours. The file is loaded over the engine's
// standard catalog before each test, and object styles then pick elements from it by index. Raw
// image bytes go into a set, so an element that looks like an earlier one fails on insertion. The
// exact counts rely on the crisp quality 0 set by the base fixture, since smoothed edges would
// blend the colours.
constexpr uint32_t kFore = 0xFF00A000;
// Darker than the pure blue 0xFF0000FF, so a key colour left in the picture is not mistaken for
// this one.
constexpr uint32_t kBack = 0xFF0000C0;

class ShippedCatalogTest : public RendererTest {
protected:
    void SetUp() override
    {
        // Must come first: it creates the engine and the standard catalog that is overwritten
        // below.
        RendererTest::SetUp();
        CStyleCatalog shipped;
        // Reading into a local catalog means that a failed read leaves SetUp before the engine's
        // catalog is replaced.
        ASSERT_EQ(shipped.ReadFromFile(QStringLiteral(VELTA_BIN_DIR "/Data/StyleCatalog.dat")), nullptr);
        *m_gis->GetStandardStyleCatalog() = shipped;
    }
    CStyleCatalog* Standard() const { return m_gis->GetStandardStyleCatalog(); }
    QImage Draw(CVectorPrimitive p, const CVectorObjectStyle& s)
    {
        // This frees the previous layer while the map entry still points to it, so both entry
        // pointers must be set to the new layer before anything is drawn.
        m_layer = MakeLayer(true, false);
        m_layer->m_type = CGeoLayer::TYPE_VECTOR;
        m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
        Add(std::move(p), s);
        EXPECT_EQ(m_map->Draw(), nullptr);
        return Image();
    }
    static int CountOf(const QImage& img, uint32_t colour)
    {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == colour;
        return n;
    }
};

}  // namespace

TEST_F(ShippedCatalogTest, EverySymbolDrawsInThePointColours)
{
    std::set<QByteArray> seen;
    for (int i = 0; i < Standard()->GetSymbolCount(); ++i) {
        SCOPED_TRACE(Standard()->GetSymbolStyle(i)->m_name.toStdString());
        EXPECT_FALSE(Standard()->GetSymbolStyle(i)->m_objects.empty());
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
        p.m_points[0] = CVectorPoint{50, 50};
        p.m_points[1] = CVectorPoint{70, 50};  // 40 pixels wide
        CVectorObjectStyle s;
        s.SetPointStyle(uint32_t(i), kFore, 1, kBack);
        const QImage img = Draw(std::move(p), s);
        EXPECT_GT(CountOf(img, kFore) + CountOf(img, kBack), 40);
        EXPECT_EQ(CountOf(img, 0xFFFF0000) + CountOf(img, 0xFF0000FF), 0) << "key colours are replaced";
        EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes())).second);
    }
}

// MIF pens map onto line kind pattern - 1, so the solid pen (pattern 2) must find a solid line at 1.
TEST_F(ShippedCatalogTest, TheLineKindOfTheSolidMifPenHasNoGaps)
{
    ASSERT_GT(Standard()->GetLineCount(), 1);
    CVectorObjectStyle s;
    s.SetLineStyle(1, 3, kFore, 2, kBack);
    const QImage img = Draw(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {{{5, 50}, {95, 50}}}), s);
    // The row is found by going down the middle column to the first foreground pixel, which avoids
    // assuming where the line kind puts its stroke.
    int y = -1;
    for (int row = 0; row < img.height() && y < 0; ++row)
        if (img.pixel(img.width() / 2, row) == kFore) y = row;
    ASSERT_GE(y, 0);
    int drawn = 0, first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) == kFore) {
            ++drawn;
            if (first < 0) first = x;
            last = x;
        }
    // Pixels 5 to 94 without a gap give 90 = 94 - 5 + 1; a gap of 3 would leave 87.
    EXPECT_EQ(drawn, last - first + 1) << "gaps along the line";
    EXPECT_GT(drawn, img.width() / 2);
}

TEST_F(ShippedCatalogTest, EveryLineKindAndFillDraws)
{
    // Shared by both loops, so a fill may not look like a line kind either.
    std::set<QByteArray> seen;
    for (int i = 0; i < Standard()->GetLineCount(); ++i) {
        SCOPED_TRACE(Standard()->GetLineStyle(i)->m_name.toStdString());
        CVectorObjectStyle s;
        s.SetLineStyle(uint32_t(i), 3, kFore, 2, kBack);
        const QImage img = Draw(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {{{5, 50}, {95, 50}}}), s);
        EXPECT_GT(CountOf(img, kFore), 40);
        // The line is 90 pixels long, so this limits its average foreground thickness to under 12
        // pixels.
        EXPECT_LT(CountOf(img, kFore), 90 * 12);
        EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes())).second);
    }
    for (int i = 0; i < Standard()->GetFillCount(); ++i) {
        SCOPED_TRACE(Standard()->GetFillStyle(i)->m_name.toStdString());
        CVectorObjectStyle s;
        s.SetPolyLineStyleNone();
        s.m_fillType = 4;
        s.m_fillValue = uint32_t(i);
        s.m_fillForeground = kFore;
        s.m_fillBackground = kBack;
        const QImage img = Draw(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 90, 90)}), s);
        // A pattern: both colours inside the square, nothing outside.
        EXPECT_GT(CountOf(img, kFore), 100);
        EXPECT_GT(CountOf(img, kBack), 100);
        // With no outline, the 80 x 80 square must hold 6400 pixels of the two colours together; a
        // blended or third colour inside would lower the sum.
        EXPECT_EQ(CountOf(img, kFore) + CountOf(img, kBack), 80 * 80);
        EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes())).second);
    }
}
