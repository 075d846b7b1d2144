// Drawing a vector map layer: culling by view and size, label parsing by scale range, object
// order, batches through a small object cache, and owner-drawn objects.
#include "RendererTestSupport.h"

#include "layers/LayerExpressionParseData.h"
#include "model/objects/ObjectHooks.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

// Draws small scenes through a renderer that records the uid of each drawn object, then checks
// that record and, where it matters, the pixels. SetUp puts the counting renderer into the map
// after the base fixture has built it, and the tests clear the record before they count another
// drawing. Some tests also replace static hooks for parsing or owner drawing. Those are shared by
// the whole process, so they have to be put back before another test runs.
class RendererLayerTest : public RendererTest {
protected:
    CCountingRenderer* m_counting = nullptr;
    void SetUp() override
    {
        RendererTest::SetUp();
        m_counting = new CCountingRenderer;
        m_map->SetRenderer(m_counting);
    }
};

// The hook is a plain function pointer and cannot capture anything, so the count is a global that
// the test sets to zero before each drawing it measures.
int g_parsed = 0;
CLayerExpressionParseData* CountingParse(CVectorGeoLayer*, const QString&)
{
    ++g_parsed;
    // A non-null result that points at no object. The real free function must not get it, so
    // NoFree is installed together with this parser.
    return reinterpret_cast<CLayerExpressionParseData*>(uintptr_t(0x1000));
}
void NoFree(CLayerExpressionParseData*) {}

}  // namespace

TEST_F(RendererLayerTest, CullingByViewAndMinimalSize)
{
    // An object stays when either its width or its height reaches 5 pixels: 4 x 4 is dropped,
    // while 5 x 1 and 0.5 x 5 are drawn.
    m_map->GetMapSettings()->MinimalObjectSize = 5;
    const int64_t outside = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(200, 200, 220, 220)}), Solid(0xFFFF0000))->m_uid;
    const int64_t tiny = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 14, 14)}), Solid(0xFFFF0000))->m_uid;
    const int64_t wide = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(20, 20, 25, 21)}), Solid(0xFFFF0000))->m_uid;
    const int64_t tall = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(30, 20, 30.5, 25)}), Solid(0xFFFF0000))->m_uid;
    const int64_t big = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(40, 40, 60, 60)}), Solid(0xFFFF0000))->m_uid;
    // Just outside the view, but within the check margin of 3 pixels: still drawn.
    const int64_t margin = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(101, 40, 110, 50)}), Solid(0xFFFF0000))->m_uid;
    ASSERT_EQ(m_map->Draw(), nullptr);
    // Counting instead of searching also shows an object that was drawn twice.
    auto drawn = [&](int64_t uid) { return std::count(m_counting->drawn.begin(), m_counting->drawn.end(), uid); };
    EXPECT_EQ(drawn(outside), 0);
    EXPECT_EQ(drawn(tiny), 0);
    EXPECT_EQ(drawn(wide), 1) << "exactly as wide as the limit";
    EXPECT_EQ(drawn(tall), 1);
    EXPECT_EQ(drawn(big), 1);
    EXPECT_EQ(drawn(margin), 1);
    EXPECT_EQ(Px(50, 50), 0xFFFF0000u);
}

TEST_F(RendererLayerTest, LabelsParseOnlyInsideTheirScaleRange)
{
    // The previous hooks are kept here and put back at the end of the test.
    const auto parse = SVectorRendererHooks::sm_parseExpression;
    const auto free = SVectorRendererHooks::sm_freeParseData;
    SVectorRendererHooks::sm_parseExpression = &CountingParse;
    SVectorRendererHooks::sm_freeParseData = &NoFree;
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(40, 40, 60, 60)}), Solid(0xFFFF0000));
    m_entry->m_labelingMode = 1;
    m_entry->m_labelingText = u"[name]"_s;
    m_entry->m_labelingHeight = 5;
    // Zoom 1 pixel per metre at 96 DPI: N = 96 / 0.0254 = 3779.5.
    struct Case {
        // A limit of 0 means no limit. At 3779.5 the minimum 4000 is not reached, the maximum 3000
        // is passed, and 3000 to 4000 contains it.
        double minScale, maxScale;
        bool parsed;
    } cases[] = {{4000, 0, false}, {0, 3000, false}, {3000, 4000, true}, {0, 0, true}};
    for (const Case& c : cases) {
        g_parsed = 0;
        m_entry->m_labelingMinScale = c.minScale;
        m_entry->m_labelingMaxScale = c.maxScale;
        ASSERT_EQ(m_map->Draw(), nullptr);
        EXPECT_EQ(g_parsed, c.parsed ? 1 : 0) << c.minScale << ".." << c.maxScale;
        EXPECT_EQ(m_entry->m_attributesUsedInDrawing, c.parsed);
    }
    // A negative height is a screen height: below MinimalTextHeight no labels.
    g_parsed = 0;
    // The scale limits are still 0 and 0 from the last case, so only the height of 2 pixels can
    // prevent the parsing.
    m_entry->m_labelingHeight = -2;
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(g_parsed, 0);
    SVectorRendererHooks::sm_parseExpression = parse;
    SVectorRendererHooks::sm_freeParseData = free;
}

TEST_F(RendererLayerTest, UidOrderOnRequest)
{
    // The uids are added out of order so that storage order and uid order differ, and the equal
    // boxes leave nothing else to tell the objects apart.
    for (int64_t uid : {50, 30, 90, 10}) Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(40, 40, 60, 60)}), Solid(0xFFFF0000), uid);
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(m_counting->drawn, (std::vector<int64_t>{50, 30, 90, 10})) << "storage order";
    m_counting->drawn.clear();
    m_map->GetMapSettings()->DrawObjectsInUidOrder = true;
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(m_counting->drawn, (std::vector<int64_t>{10, 30, 50, 90}));
}

TEST_F(RendererLayerTest, OwnerDrawnObjectsGoToThePlugIns)
{
    struct Plugin : COwnerDrawObjectHandler {
        int calls = 0;
        // True tells the renderer that the object is done; false lets it go on with its normal
        // drawing. The test tries both: the pixel first stays white, then turns red.
        bool answer = true;
        bool OnCalcMinMaxOwnerDrawObject(CVectorObject*) override { return false; }
        bool OnCanOwnerDrawObjectBeSelected(CVectorObject*, bool&, SVectorObjectPointData*, CVectorRenderer*,
                                            SVectorRendererParams*) override
        {
            return false;
        }
        bool OnDrawOwnerDrawObject(CVectorObject*, CVectorRenderer*, SVectorRendererParams*) override
        {
            ++calls;
            return answer;
        }
    } plugin;
    SObjectModelHooks::sm_ownerDraw = &plugin;
    CVectorObject* o = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(40, 40, 60, 60)}), Solid(0xFFFF0000));
    o->m_objectFlags |= CVectorObject::FLAG_OWNER_DRAWN;
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(0, 0, 10, 10)}), Solid(0xFF00FF00));
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(plugin.calls, 1) << "only the owner-drawn object";
    EXPECT_EQ(Px(50, 50), 0xFFFFFFFFu) << "the plug-in drew it: nothing else";
    // Screen y runs down from the top of the 100-pixel view, so map y 5 is row 95.
    EXPECT_EQ(Px(5, 95), 0xFF00FF00u);
    plugin.answer = false;
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(Px(50, 50), 0xFFFF0000u);
    // The handler lives in this function, so the static pointer must not outlast it.
    SObjectModelHooks::sm_ownerDraw = nullptr;
}

// A stored layer of 12 objects drawn through a cache that holds about three: several load
// rounds, every object exactly once.
TEST_F(RendererLayerTest, LayerLargerThanTheCacheDrawsInBatches)
{
    m_gis->CreateVectorStore();
    CVectorLoader* loader = m_gis->GetVectorLoaderObject();
    ASSERT_NE(loader, nullptr);
    QTemporaryDir dir;
    const QString base = dir.filePath(u"batch"_s);
    {
        auto temp = std::unique_ptr<CVectorGeoLayer>(m_gis->CreateTemporaryGeoLayer(u"batch"_s, nullptr));
        ASSERT_NE(temp, nullptr);
        // The temporary layer belongs to the unique_ptr and must be out of the GIS before that
        // deletes it.
        m_gis->RemoveLayer(temp.get());
        for (int i = 0; i < 12; ++i) {
            CVectorObject* o = temp->CreateNewObject(i + 1, nullptr, 1);
            ASSERT_NE(o, nullptr);
            // Strips 6 wide at a step of 8. The last one ends at 94, so all twelve lie in the
            // 100-pixel view and none is lost to culling.
            o->m_primitives.push_back(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(i * 8, 10, i * 8 + 6, 90)}));
            o->m_style = Solid(0xFF0000FF);
            o->m_entry->CalcMinMax();
        }
        ASSERT_EQ(loader->SaveLayerCopyToFile(temp.get(), base, &temp->m_projection), nullptr);
    }
    CVectorGeoLayer* stored = nullptr;
    ASSERT_EQ(m_gis->OpenVectorLayer(CVectorLayerStorageFile(base), &stored), nullptr);
    ASSERT_NE(stored, nullptr);
    m_map->AddEntry(CVectorMapLayer::sCreate(stored));
    // The fixture's own layer is hidden, so the record holds objects of the stored layer only.
    m_entry->m_show = false;
    CVectorCache* cache = loader->GetCache();
    // The limit counts about 400 for an object, which leaves room for three of the twelve.
    cache->SetMaxSize(3 * 400);
    ASSERT_EQ(m_map->Draw(), nullptr);
    std::vector<int64_t> drawn = m_counting->drawn;
    // The order of drawing is not the point here. The sorted list equals 1 to 12 only if no object
    // is missing and none is repeated.
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_LT(cache->GetCurrentSize(), 12 * 400) << "the cache never held the whole layer";
    // The middle of each strip, for example 91 for the last one from 88 to 94.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Px(i * 8 + 3, 50), 0xFF0000FFu) << i;
    EXPECT_FALSE(m_counting->HasLoadFailureLogged(stored->m_uid));

    // Records that can no longer be read end the layer's drawing early, with one warning,
    // until a drawing loads completely again.
    QFile geomap(base + u".geomap"_s);
    ASSERT_TRUE(geomap.open(QIODevice::ReadWrite));
    const QByteArray saved = geomap.readAll();
    // The cache holds only a part of the layer, so the next drawing has to read the file again and
    // runs into the cut at 200 bytes. The full contents are kept in saved.
    ASSERT_TRUE(geomap.resize(200));
    geomap.close();
    m_counting->drawn.clear();
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_LT(m_counting->drawn.size(), 12u);
    EXPECT_TRUE(m_counting->HasLoadFailureLogged(stored->m_uid));
    // WriteOnly empties the file first, so writing saved restores it completely.
    ASSERT_TRUE(geomap.open(QIODevice::WriteOnly));
    geomap.write(saved);
    geomap.close();
    m_counting->drawn.clear();
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(m_counting->drawn.size(), 12u);
    EXPECT_FALSE(m_counting->HasLoadFailureLogged(stored->m_uid));
}

// A text whose stored box lies outside the view but whose re-styled size reaches into it.
TEST_F(RendererLayerTest, RestyledTextsReachingIntoTheViewAreDrawn)
{
    CVectorPrimitive text;
    text.InitializeForText();
    text.m_textPart->m_anchor = CVectorPoint{140, 50};
    text.m_textPart->m_direction = CVectorPoint{140, 60};  // 10 pixels high
    text.m_textPart->AddTextLine(u"Участок"_s);
    text.m_textPart->m_lines[0]->m_width = 2;
    CVectorObject* o = Add(std::move(text));
    o->m_entry->m_flags |= VOI_HAS_TEXT;
    // The box is shrunk to the anchor at x = 140, beyond the clip's right edge, so the box test
    // alone drops the text and only its reach can bring it in.
    o->m_entry->m_xmin = o->m_entry->m_xmax = 140;
    o->m_entry->m_ymin = o->m_entry->m_ymax = 50;
    // Reach (1 line x 10 + 2 x 10) x 1.5 = 45 pixels: 140 - 45 lies left of the clip's right edge (103).
    struct Case {
        uint32_t flags;
        // A negative size is a factor on the text's own height, a positive one a height in map
        // units. Half size gives (5 + 10) x 1.5 = 22.5 pixels, and 140 - 22.5 = 117.5 is still
        // right of 103.
        double textSize;
        bool drawn;
    } cases[] = {
        {0, -1, false},      // no text re-style: the box test applies
        {1, -1, true},       // re-styled: the reach counts
        {1 | 4, -0.5, false}, // size re-styled to half: reach 22.5 pixels
        {1 | 4, 3, true},     // 3 map units: 30 pixels at zoom 10
    };
    for (const Case& c : cases) {
        m_counting->drawn.clear();
        m_entry->m_textFullRestyleFlags = c.flags;
        m_entry->m_textSize = c.textSize;
        // With the left edge at 120 and zoom 10 the anchor lies at (140 - 120) x 10 = 200 pixels.
        // The reach (30 + 60) x 1.5 = 135 brings it to 65, inside the clip. This is the last case,
        // so the view is not set back.
        if (c.textSize == 3) m_map->SetViewPosition(120, 55, 10);  // anchor at 200 px, reach 135
        ASSERT_EQ(m_map->Draw(), nullptr);
        EXPECT_EQ(m_counting->drawn.size(), c.drawn ? 1u : 0u) << c.flags << " " << c.textSize;
    }
}
