// Culling a layer drawn in block order through the layer's box index draws the same objects, in
// the same order and to the same pixels, as walking every index block: overlapping objects in
// and around the view, re-styled texts whose stored box lies outside, an entry without a box,
// and again after edits that move, free and add objects.
#include "RendererTestSupport.h"

#include "layers/LayerBoxIndex.h"
#include "model/index/VectorObjIndex.h"

#include <QRandomGenerator>

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

class RendererCullingTest : public RendererTest {
protected:
    CCountingRenderer* m_counting = nullptr;
    void SetUp() override
    {
        RendererTest::SetUp();
        m_counting = new CCountingRenderer;
        m_map->SetRenderer(m_counting);
        ASSERT_EQ(m_map->SetTargetSize(200, 150), nullptr);
        m_map->SetViewPosition(0, 150, 1);
    }

    struct SPicture {
        QImage image;
        std::vector<int64_t> drawn;
    };
    SPicture Draw(bool byIndex)
    {
        m_counting->SetCullByBoxIndex(byIndex);
        m_counting->drawn.clear();
        EXPECT_EQ(m_map->Draw(), nullptr);
        return SPicture{m_counting->GetTargetImage().copy(), m_counting->drawn};
    }
    // Draws both ways and compares; returns how many objects were drawn. After a change the
    // first culled drawing walks and the next one asks the index built for it: both count.
    size_t ExpectSame(const char* when)
    {
        const SPicture full = Draw(false);
        for (int pass = 0; pass < 2; ++pass) {
            const SPicture indexed = Draw(true);
            EXPECT_EQ(indexed.drawn, full.drawn) << when << ", culled drawing " << pass;
            EXPECT_TRUE(indexed.image == full.image) << when << ", culled drawing " << pass;
        }
        return full.drawn.size();
    }

    CVectorObject* AddText(double x, double y, double height, const QString& text)
    {
        CVectorPrimitive p;
        p.InitializeForText();
        p.m_textPart->m_anchor = CVectorPoint{x, y};
        p.m_textPart->m_direction = CVectorPoint{x, y + height};
        p.m_textPart->AddTextLine(text);
        p.m_textPart->m_lines[0]->m_width = 3;
        CVectorObject* o = Add(std::move(p));
        o->m_entry->m_flags |= VOI_HAS_TEXT;
        return o;
    }
    static void MoveBy(CVectorObject* o, double dx, double dy)
    {
        for (CVectorPrimitive& p : o->m_primitives)
            for (CVectorPoint& v : p.m_points) v.x += dx, v.y += dy;
        o->m_entry->CalcMinMax();
    }
};

}  // namespace

// One drawing does not pay for the index: it is built at the second ask after a change, while
// callers that need it at once get it built.
TEST_F(RendererCullingTest, IndexIsBuiltFromTheSecondAskAfterAChange)
{
    for (int i = 0; i < 20; ++i) Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(i * 10, 0, i * 10 + 5, 5)}));
    EXPECT_EQ(CLayerBoxIndex::ForRepeatedUse(m_layer.get()), nullptr);
    CLayerBoxIndex* index = CLayerBoxIndex::ForRepeatedUse(m_layer.get());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->GetCount(), 20);
    EXPECT_EQ(CLayerBoxIndex::ForRepeatedUse(m_layer.get()), index) << "an unchanged layer keeps its index";
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(300, 0, 305, 5)}));
    EXPECT_EQ(CLayerBoxIndex::ForRepeatedUse(m_layer.get()), nullptr) << "a changed layer defers again";
    ASSERT_NE(CLayerBoxIndex::For(m_layer.get()), nullptr);
    EXPECT_EQ(CLayerBoxIndex::For(m_layer.get())->GetCount(), 21) << "For builds at once";
    EXPECT_NE(CLayerBoxIndex::ForRepeatedUse(m_layer.get()), nullptr);
}

TEST_F(RendererCullingTest, BoxIndexDrawsWhatTheFullWalkDraws)
{
    QRandomGenerator random(20261227);
    auto uni = [&](double a, double b) { return a + random.generateDouble() * (b - a); };
    std::vector<CVectorObject*> objects;
    // Overlapping polygons, lines and points in and around the 200 x 150 view (map units are
    // pixels), many crossing its edges, in several colours so that the order shows.
    for (int i = 0; i < 600; ++i) {
        const double x = uni(-150.0, 350.0), y = uni(-120.0, 270.0);
        const double w = uni(1.0, 40.0), h = uni(1.0, 40.0);
        const uint32_t colour = 0xFF000000u | (random.generate() & 0xFFFFFFu);
        switch (i % 3) {
        case 0: objects.push_back(Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(x, y, x + w, y + h)}), Solid(colour, 0xFF000000u))); break;
        case 1: {
            CVectorObjectStyle s;
            s.SetPolyLineStyleSolid(2, colour);
            objects.push_back(Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {Ring{C2DPoint{x, y}, C2DPoint{x + w, y + h}, C2DPoint{x + w, y}}}), s));
            break;
        }
        default: objects.push_back(Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {Ring{C2DPoint{x, y}, C2DPoint{x + 0.5, y + 0.5}}}))); break;
        }
    }
    // A polygon across the view whose entry lost its box: the full walk's box test keeps it.
    CVectorObject* noBox = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(60, 40, 120, 90)}), Solid(0xFF00FF00u));
    noBox->m_entry->SetEmptyBox();
    // Texts: one inside, one whose stored box lies right of the view but whose re-styled reach
    // comes into it.
    AddText(50, 70, 12, u"Участок"_s);
    CVectorObject* outside = AddText(230, 60, 12, u"Квартал"_s);
    outside->m_entry->m_xmin = outside->m_entry->m_xmax = 230;
    outside->m_entry->m_ymin = outside->m_entry->m_ymax = 60;

    const size_t drawn = ExpectSame("first drawing");
    EXPECT_GT(drawn, 50u);
    EXPECT_LT(drawn, objects.size()) << "the view leaves objects out";
    EXPECT_GT(m_counting->drawn.size(), 0u);
    EXPECT_NE(std::find(m_counting->drawn.begin(), m_counting->drawn.end(), noBox->m_uid), m_counting->drawn.end());

    // Re-styled texts: the outside one is drawn only because its reach counts.
    m_entry->m_textFullRestyleFlags = 1;
    m_entry->m_textSize = -1;
    ExpectSame("texts re-styled");
    EXPECT_NE(std::find(m_counting->drawn.begin(), m_counting->drawn.end(), outside->m_uid), m_counting->drawn.end());

    // Edits that change boxes: objects moved into and out of the view, some freed, new ones.
    for (size_t i = 0; i < objects.size(); i += 7) MoveBy(objects[i], uni(-200.0, 200.0), uni(-150.0, 150.0));
    for (size_t i = 3; i < objects.size(); i += 11) {
        m_layer->DeleteObjectIndex(objects[i]->m_entry);
        objects[i] = nullptr;
    }
    for (int i = 0; i < 40; ++i) {
        const double x = uni(0.0, 180.0), y = uni(0.0, 130.0);
        Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(x, y, x + 15, y + 15)}), Solid(0xFF0000FFu));
    }
    ExpectSame("after edits");
    // Another view: panned and zoomed, so a different part of the index is asked.
    m_map->SetViewPosition(-60, 200, 0.5);
    ExpectSame("panned and zoomed out");
    m_map->SetViewPosition(80, 90, 4);
    ExpectSame("zoomed in");
}
