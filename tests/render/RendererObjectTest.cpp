// Drawing one object: fills of every kind, symbols from the catalogs and their nesting limit,
// embedded layout frames, the highlighted target objects and the clip region.
#include "RendererTestSupport.h"

#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleCatalogElement.h"

#include "core/frames/GisFrame.h"
#include "core/settings/GisFrameSettings.h"
#include "foundation/base/GrowBuffer.h"

#include <QBuffer>
#include <QPainter>

using namespace rtest;

namespace {

// Fixture for drawing single objects through the whole map. Its helpers build a catalog symbol, a
// point primitive and a layer holding just one object, so a test can compare finished pictures
// instead of inspecting renderer state.
class RendererObjectTest : public RendererTest {
protected:
    CStyleCatalog* Standard() const { return m_gis->GetStandardStyleCatalog(); }
    // A symbol of one 10 x 10 square in the key colour (symbol units, anchor in the middle).
    CStyleCatalogElementSymbol* SquareSymbol(uint32_t key)
    {
        // The symbol and its object are created with plain new and never deleted in this file;
        // they are passed on to UpdateSymbolStyle and AddObject.
        auto* s = new CStyleCatalogElementSymbol;
        s->m_width = s->m_height = 10;
        // The anchor (5, 5) is the centre of the 10 x 10 box, so the symbol spreads evenly around
        // the point it is drawn at: position 50 with half size 10 covers pixels 40 to 60.
        s->m_anchorX = s->m_anchorY = 5;
        // The key colour equals the fill colour of the square below, so the whole square takes on
        // the point style's colour when the symbol is drawn.
        s->m_keyColor1 = key;
        auto* o = new CVectorObject;
        o->m_primitives.push_back(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(0, 0, 10, 10)}));
        o->m_style = Solid(key);
        s->AddObject(o);
        return s;
    }
    // A point primitive carries two points: its position and a direction point lying half units to
    // the right. Their distance sets the drawn size, so half = 10 gives a symbol 20 units wide and
    // half = 0 gives size zero.
    static CVectorPrimitive Point(double x, double y, double half)
    {
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POINT, 2, 0);
        p.m_points[0] = CVectorPoint{x, y};
        p.m_points[1] = CVectorPoint{x + half, y};
        return p;
    }
    QImage DrawOne(CVectorPrimitive p, const CVectorObjectStyle& s)
    {
        // Each call starts with a fresh layer, so pictures from successive calls differ only
        // through the primitive and style passed in.
        m_layer = MakeLayer(true, false);
        m_layer->m_type = CGeoLayer::TYPE_VECTOR;
        // The entry holds plain pointers into m_layer. They have to be set again after m_layer is
        // replaced, or Draw would still use the previous layer.
        m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
        m_entry->m_layer = m_layer.get();
        Add(std::move(p), s);
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns a QImage.
        EXPECT_EQ(m_map->Draw(), nullptr);
        return Image();
    }
};

}  // namespace

TEST_F(RendererObjectTest, SolidFillAndEvenOddHole)
{
    // The centre (50, 50) lies inside both rings. Under the even-odd rule two enclosing rings
    // cancel out, whereas (20, 50) is inside the outer ring alone and is filled.
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 90, 90), Box(40, 40, 60, 60)}), Solid(0xFF00FF00, 0xFF000000));
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(Px(20, 50), 0xFF00FF00u);
    EXPECT_EQ(Px(50, 50), 0xFFFFFFFFu) << "the hole stays empty";
    EXPECT_EQ(Px(5, 50), 0xFFFFFFFFu);
    EXPECT_EQ(Px(10, 50), 0xFF000000u) << "outline";
}

TEST_F(RendererObjectTest, OutOfRangeHatchAndPatternMeanZero)
{
    // Type 2 selects a hatch and type 3 a pattern, with m_fillValue as the index. The yellow
    // background is set apart from the black foreground so that the two can be counted separately
    // further down.
    auto fill = [](uint32_t type, uint32_t value) {
        CVectorObjectStyle s = Solid(0xFF000000);
        s.m_fillType = type;
        s.m_fillValue = value;
        s.m_fillBackground = 0xFFFFFF00;
        return s;
    };
    const auto poly = [] { return MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 90, 90)}); };
    const QImage hatch0 = DrawOne(poly(), fill(2, 0));
    const QImage hatch5 = DrawOne(poly(), fill(2, 5));
    EXPECT_EQ(DrawOne(poly(), fill(2, 60)), hatch0);
    EXPECT_EQ(DrawOne(poly(), fill(2, 0xFFFFFFFFu)), hatch0) << "a negative word is out of range";
    // This gives the equalities above their meaning: if every hatch index drew the same picture,
    // falling back to index 0 could not be told apart from drawing index 60.
    EXPECT_NE(hatch5, hatch0);
    const QImage pattern0 = DrawOne(poly(), fill(3, 0));
    EXPECT_EQ(DrawOne(poly(), fill(3, 200)), pattern0);
    EXPECT_NE(DrawOne(poly(), fill(3, 7)), pattern0);
    // The hatch lines are the foreground, the rest the background.
    int fg = 0, bg = 0;
    // Eight consecutive rows hold one full period of the hatch wherever it starts. The counts 1
    // and 7 add up to 8, so no blended colour may appear between line and background.
    for (int y = 40; y < 48; ++y) {
        fg += hatch0.pixel(50, y) == 0xFF000000u;
        bg += hatch0.pixel(50, y) == 0xFFFFFF00u;
    }
    EXPECT_EQ(fg, 1) << "one horizontal line in 8 rows";
    EXPECT_EQ(bg, 7);
}

TEST_F(RendererObjectTest, CatalogImageFillRemapsItsKeyColours)
{
    auto* element = new CStyleCatalogElementFill;
    // Of the 16 tile pixels 15 carry the first key colour and one carries the second. Over the 80
    // x 80 polygon, 6400 pixels, that is about 6000 and 400, which leaves the limits of 3000 and
    // 200 below plenty of room.
    QImage tile(4, 4, QImage::Format_ARGB32);
    tile.fill(0xFF112233);
    tile.setPixel(0, 0, 0xFF445566);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the two key colours come back exactly. A lossy format would shift them,
    // and the remapping would no longer find them.
    tile.save(&buffer, "PNG");
    element->m_image = std::make_unique<CStyleCatalogElementFill::CFillImage>();
    ASSERT_EQ(element->m_image->SetData(png), nullptr);
    element->m_keyColor1 = 0xFF112233;
    element->m_keyColor2 = 0xFF445566;
    // The -1 adds the element as a new entry; being the first in this catalog it gets index 0,
    // which m_fillValue selects below.
    Standard()->UpdateFillStyle(-1, element, false);
    CVectorObjectStyle s = Solid(0xFFFF0000);
    s.m_fillType = 4;
    s.m_fillValue = 0;
    s.m_fillForeground = 0xFF00FF00;
    s.m_fillBackground = 0xFF0000FF;
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 90, 90)}), s);
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_GT(Count(0xFF00FF00), 3000);
    EXPECT_GT(Count(0xFF0000FF), 200);
    // None of the tile's own colour may remain, so the key colour is replaced rather than drawn
    // over in places.
    EXPECT_EQ(Count(0xFF112233), 0);
    // A missing catalog element fills nothing.
    s.m_fillValue = 5;
    // A new layer drops the polygon of the first drawing, which would otherwise still be painted
    // underneath.
    m_layer = MakeLayer(true, false);
    m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 90, 90)}), s);
    ASSERT_EQ(m_map->Draw(), nullptr);
    // 10000 is the whole 100 x 100 target, so the object leaves no mark at all.
    EXPECT_EQ(Count(0xFFFFFFFF), 10000);
}

TEST_F(RendererObjectTest, SymbolKindsAndFallback)
{
    // Two symbols are needed because the fallback is index 1, not 0. With one entry there would be
    // nothing at index 1 to fall back to.
    Standard()->UpdateSymbolStyle(-1, SquareSymbol(0xFF0000FF), false);
    Standard()->UpdateSymbolStyle(-1, SquareSymbol(0xFF0000FF), false);
    auto style = [](uint32_t type, uint32_t value) {
        CVectorObjectStyle s;
        // The red passed here replaces the symbols' blue key colour, so a red pixel also proves
        // the remapping.
        s.SetPointStyle(value, 0xFFFF0000, type, 0xFFC0C0C0);
        return s;
    };
    const QImage one = DrawOne(Point(50, 50, 10), style(1, 1));
    // The symbol is 20 pixels wide (twice the distance to the direction point), key colour remapped.
    EXPECT_EQ(one.pixel(50, 50), 0xFFFF0000u);
    EXPECT_EQ(one.pixel(41, 50), 0xFFFF0000u);
    EXPECT_EQ(one.pixel(37, 50), 0xFFFFFFFFu);
    EXPECT_EQ(DrawOne(Point(50, 50, 10), style(7, 0)), one) << "an unknown kind shows symbol 1";
    EXPECT_EQ(DrawOne(Point(50, 50, 10), style(1, 99)), one) << "an index outside the catalog shows symbol 1";
    EXPECT_EQ(DrawOne(Point(50, 50, 10), style(2, 0)), one) << "no layer catalog: symbol 1";
    // The returned picture is ignored here because Count looks at the same current picture of the
    // renderer.
    DrawOne(Point(50, 50, 10), style(0, 1));
    EXPECT_EQ(Count(0xFFFFFFFF), 10000) << "kind 0 draws nothing";
    // A direction point on the position: size 0, nothing visible.
    DrawOne(Point(50, 50, 0), style(1, 1));
    EXPECT_EQ(Count(0xFFFFFFFF), 10000);
}

TEST_F(RendererObjectTest, SelfContainingSymbolStopsAfterSeventeenLevels)
{
    auto* s = SquareSymbol(0xFF0000FF);
    auto* inner = new CVectorObject;
    // The half size 5 makes the nested symbol 10 units wide, exactly the width of the symbol
    // containing it. The recursion therefore never ends by shrinking to nothing, and the nesting
    // limit has to stop it.
    inner->m_primitives.push_back(Point(5, 5, 5));  // as large as its symbol: every level the same size
    inner->m_style.SetPointStyle(0, 0xFF0000FF, 1, 0xFFC0C0C0);  // itself (index 0)
    s->AddObject(inner);
    Standard()->UpdateSymbolStyle(-1, s, false);
    // Index 1 holds a plain square with nothing nested in it, so a fallback to symbol 1 would not
    // start another recursion.
    Standard()->UpdateSymbolStyle(-1, SquareSymbol(0xFF00FF00), false);
    // The counting renderer has to be in place before Draw, since it notes the deepest nesting and
    // the number of object calls while the map is drawn.
    auto* counting = new CCountingRenderer;
    m_map->SetRenderer(counting);
    CVectorObjectStyle st;
    st.SetPointStyle(0, 0xFFFF0000, 1, 0xFFC0C0C0);
    Add(Point(50, 50, 40), st);
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(counting->maxDepth, 17);
    // One layer object, then two symbol objects per level for 17 levels.
    EXPECT_EQ(counting->calls, 1 + 2 * 17);
}

TEST_F(RendererObjectTest, MissingEmbeddedFrameShowsTheRedCross)
{
    CVectorPrimitive p = MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 90, 90)});
    // The frame part lives inside the primitive, so it has to be filled in before the primitive is
    // moved into the layer.
    CFramePrimitive* frame = p.InitializeForFrame();
    ASSERT_NE(frame, nullptr);
    std::memset(static_cast<void*>(frame), 0x5A, 16);  // a GUID no frame has
    Add(std::move(p), Solid(0xFFFFFFFF));
    ASSERT_EQ(m_map->Draw(), nullptr);
    // The cross follows the two diagonals of the box from 10 to 90. The centre and (30, 30) lie on
    // one, (70, 30) on the other, and (50, 30) in the gap between the arms.
    EXPECT_EQ(Px(50, 50), 0xFFFF0000u);
    EXPECT_EQ(Px(30, 30), 0xFFFF0000u);
    EXPECT_EQ(Px(70, 30), 0xFFFF0000u);
    EXPECT_EQ(Px(50, 30), 0xFFFFFFFFu);
}

TEST_F(RendererObjectTest, TargetObjectsUseTheCheckerboardWhateverTheMasks)
{
    // With no object types enabled, Draw leaves the object out. Whatever appears afterwards must
    // come from the direct DrawTargetObject call.
    m_entry->m_objectTypesToDraw = 0;
    CVectorObject* o = Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 40, 40)}), Solid(0xFF00FF00));
    o->m_primitives.push_back(Point(70, 70, 5));
    o->m_primitives.push_back(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {{{10, 80}, {40, 80}}}));
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(Count(0xFF00FF00), 0) << "the entry draws no types";
    SVectorRendererParams params;
    // The params have to be initialised from the map, entry and transformer before they are handed
    // to DrawTargetObject.
    R()->InitRendererParams(&params, m_map.get(), m_entry, m_map->GetTransformer(), nullptr);
    R()->DrawTargetObject(o, &params);
    auto blackAndWhite = [&](int x0, int y0, int x1, int y1) {
        int black = 0, white = 0;
        // The upper bounds are exclusive, so the polygon sample from 12 to 38 and 62 to 88 covers
        // 26 x 26 = 676 pixels. Asking for more than 200 of each colour rules out a solid fill.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                black += Px(x, y) == 0xFF000000u;
                white += Px(x, y) == 0xFFFFFFFFu;
            }
        return std::pair(black, white);
    };
    auto [pb, pw] = blackAndWhite(12, 62, 38, 88);  // polygon (screen y 60..90)
    EXPECT_GT(pb, 200);
    EXPECT_GT(pw, 200);
    // Map (70, 70) is screen (70, 30), because y is flipped on the 100 pixel target. With half
    // side 5 the square spans x 65 to 75, so x = 64 is just outside.
    auto [qb, qw] = blackAndWhite(66, 26, 74, 34);  // point pair: the square of half side 5
    EXPECT_GT(qb, 20);
    EXPECT_EQ(Px(64, 30), 0xFFFFFFFFu);
    EXPECT_EQ(blackAndWhite(76, 20, 80, 40).first, 0) << "outside the square";
    auto [lb, lw] = blackAndWhite(12, 18, 38, 22);  // line of width 4 at screen y 20
    EXPECT_GT(lb, 20);
}

TEST_F(RendererObjectTest, ClipRegionWhollyOutsideRefusesTheDrawing)
{
    CVectorObject region;
    region.m_primitives.push_back(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(200, 200, 300, 300)}));
    // The target shows map 0 to 100, so a region from 200 to 300 has nothing in common with it and
    // the result is false. A null region means no restriction and gives true.
    EXPECT_FALSE(R()->SetClipRect(nullptr, true, &region, m_map->GetTransformer()));
    EXPECT_TRUE(R()->SetClipRect(nullptr, true, nullptr, m_map->GetTransformer()));
    // A region over the left half clips the drawing to it.
    CVectorObject half;
    half.m_primitives.push_back(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(0, 0, 50, 100)}));
    EXPECT_TRUE(R()->SetClipRect(nullptr, true, &half, m_map->GetTransformer()));
    R()->EraseBackground(0xFFFFFFFF, nullptr);
    // The fill is asked to cover the whole target, so only the clip can keep the right half white.
    R()->GetPainter()->fillRect(0, 0, 100, 100, QColor(0xFF, 0, 0));
    EXPECT_EQ(Px(25, 50), 0xFFFF0000u);
    EXPECT_EQ(Px(75, 50), 0xFFFFFFFFu);
    CGrowBuffer rects(64, 64);
    float matrix[6];
    const int n = R()->GetClipRegionRects(&rects, matrix);
    ASSERT_EQ(n, 1);
    // The buffer holds 32-bit integers, with the left edge at index 0 and the right edge at index
    // 2. The right edge is exclusive: 50 means that pixels 0 to 49 are inside.
    const auto* r = reinterpret_cast<const int32_t*>(rects.GetBuffer());
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[2], 50);
    // A first matrix element of 1 means that the x coordinates are not scaled, so the 50 above can
    // be read as pixels.
    EXPECT_EQ(matrix[0], 1.0f);
}

namespace {

// A frame that records where it is asked to draw and fills that rectangle.
class CEmbeddedFrame : public CGisFrame {
public:
    // Arguments of the latest DrawIntoTarget call; calls shows whether there was one at all.
    RECT rect{};
    double x = 0, y = 0, zoom = 0, realScale = 0, dpiSeen = 0;
    int calls = 0;
    CEmbeddedFrame(CGisMain* gis) : CGisFrame(gis, new CGisFrameSettings, QStringLiteral("embedded")) { m_type = 1; }
    QString GetRuntimeClassName() const override { return QStringLiteral("CEmbeddedFrame"); }
    void FullRedraw() override {}
    CGisFrame* CloneThisFrame() override { return nullptr; }
    bool CreateFrameWindow(QWidget*) override { return false; }
    void DrawIntoTarget(const RECT& r, CVectorRenderer* renderer, double x0, double y0, double z, double real) override
    {
        ++calls;
        rect = r;
        x = x0;
        y = y0;
        zoom = z;
        realScale = real;
        // The resolution has to be read during the call, because the caller changes it for the
        // drawing and then puts the frame's own value back.
        dpiSeen = GetBaseSettings()->TargetDPI;
        // The unchecked cast relies on the map drawing with a CVectorRendererGDIPlus.
        auto* gdi = static_cast<CVectorRendererGDIPlus*>(renderer);
        // The fill covers the full rectangle and ignores the polygon, so any clipping seen in the
        // picture was set up by the caller.
        gdi->GetPainter()->fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), QColor(0, 0, 255));
    }
    void InternalUpdateData() override {}
    void OnLayersClosing(CGeoLayersArray*) override {}
    void OnLayersReverting(CGeoLayersArray*) override {}
    void GetGeoLayers(CGeoLayersArray*) override {}
};

// Byte image of the frame part, copied over it with memcpy. Order and sizes must therefore match
// exactly: 16 bytes of GUID, two doubles, two 32-bit integers, two doubles and 8 reserved bytes
// make 64 without padding.
struct SFramePartBytes {
    GUID guid;
    double ratio, rotation;
    int32_t applyScale, flags;
    double originX, originY;
    char reserved[8];
};

}  // namespace

TEST_F(RendererObjectTest, EmbeddedFrameDrawsIntoThePolygon)
{
    auto frame = std::make_unique<CEmbeddedFrame>(m_gis.get());
    // The test keeps ownership and m_gis is given a plain pointer, so the frame has to live
    // through both drawings.
    m_gis->AddGisFrame(frame.get());
    // 300 differs from the map's 96, so both the switch during drawing and the return to the old
    // value can be seen.
    frame->GetBaseSettings()->TargetDPI = 300;
    // A triangle leaves the corners of its bounding box uncovered, which makes clipping to the
    // polygon visible at (15, 15).
    CVectorPrimitive p = MakeRings(CVectorPrimitive::TYPE_POLYGON, {{{10, 10}, {90, 10}, {50, 90}}});
    SFramePartBytes part{frame->GetGuid(), 0.001, 0, 0, 1, 100, 200, {}};
    std::memcpy(static_cast<void*>(p.InitializeForFrame()), &part, sizeof(part));
    Add(std::move(p), Solid(0xFFFFFFFF));
    ASSERT_EQ(m_map->Draw(), nullptr);
    ASSERT_EQ(frame->calls, 1);
    // The rectangle is the triangle's bounding box, 10 to 90, widened by one pixel on each side.
    EXPECT_EQ(frame->rect.left, 9);
    EXPECT_EQ(frame->rect.top, 9);
    EXPECT_EQ(frame->rect.right, 91);
    EXPECT_EQ(frame->rect.bottom, 91);
    EXPECT_DOUBLE_EQ(frame->zoom, 1.0);  // map zoom 1 x 1000 x 1:1000
    // The frame origin (100, 200) falls on the box's top-left corner, map (10, 90). The target's
    // own corner is 10 units further left and 10 further up, which gives 90 and 210.
    EXPECT_DOUBLE_EQ(frame->x, 100 - 10);
    EXPECT_DOUBLE_EQ(frame->y, 200 + 10);
    EXPECT_DOUBLE_EQ(frame->realScale, 96 * 0.001 / 0.0254);
    EXPECT_EQ(frame->dpiSeen, 96.0f) << "the embedded frame draws at the map's resolution";
    EXPECT_EQ(frame->GetBaseSettings()->TargetDPI, 300.0f) << "and gets its own back";
    EXPECT_EQ(Px(50, 50), 0xFF0000FFu) << "inside the triangle";
    EXPECT_EQ(Px(15, 15), 0xFFFFFFFFu) << "clipped to the polygon";
    // A map that may not draw frames now hatches the polygon in plaid instead.
    m_map->GetMapSettings()->FramesRedraw = 2;
    ASSERT_EQ(m_map->Draw(), nullptr);
    // The count still stands at 1 from the first drawing, so the frame was not asked again.
    EXPECT_EQ(frame->calls, 1);
    EXPECT_EQ(Count(0xFF0000FF), 0);
    EXPECT_GT(Count(0xFF000000), 300);
}

TEST(RendererBrushes, PatternTilesComeFromTheSharedBitmap)
{
    const QImage& sheet = CVectorRendererGDIPlus::GetPatternBitmap();
    // The sheet is 16 tiles wide and 11 high, each 32 x 32 pixels.
    ASSERT_EQ(sheet.size(), QSize(512, 352));
    int black = 0, other = 0;
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x) {
            const QRgb c = sheet.pixel(x, y);
            black += c == 0xFF000000u;
            other += c != 0xFF000000u && c != 0xFFFFFFFFu;
        }
    EXPECT_GT(black, 1000);
    EXPECT_EQ(other, 0) << "black and white only";
    // Tile 7 remapped: its black pixels take the foreground, white the background.
    const QBrush brush = CVectorRendererGDIPlus().GetPatternBrush(0xFF00FF00, 0xFF0000FF, 7);
    const QImage tile = brush.textureImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(tile.size(), QSize(32, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(tile.pixel(x, y), sheet.pixel(7 * 32 + x, y) == 0xFF000000u ? 0xFF00FF00u : 0xFF0000FFu);
}

namespace {

// What one call of the line style hook received; last is taken from m_lastPart in the params.
struct SStyledCall {
    int count;
    bool closed, last;
    double width;
};
// The hook is a plain function pointer and cannot carry state, so the calls are collected in a
// global that is cleared before use.
std::vector<SStyledCall> g_styled;
void RecordStyledLine(CVectorRendererGDIPlus*, const C2DPointF*, int count, bool closed, uint32_t, uint32_t,
                      double width, const CStyleCatalogElementLine*, SVectorRendererParams* params)
{
    g_styled.push_back({count, closed, params->m_lastPart != 0, width});
}

}  // namespace

TEST_F(RendererObjectTest, CatalogLinesGoToTheLineStyleInterpreter)
{
    auto* element = new CStyleCatalogElementLine;
    element->m_minWidth = 3;
    Standard()->UpdateLineStyle(-1, element, false);
    // The hook is static and shared by all renderers, so the previous interpreter is kept and put
    // back at the end.
    const auto interpreter = SVectorRendererHooks::sm_drawStyledLine;
    SVectorRendererHooks::sm_drawStyledLine = &RecordStyledLine;
    g_styled.clear();
    CVectorObjectStyle s;
    s.SetLineStyle(0, 4, 0xFF0000FF, 2, 0xFF00FF00);
    Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {{{10, 10}, {90, 10}}, {{10, 20}, {90, 20}, {90, 30}}}), s);
    CVectorObjectStyle o = Solid(0xFFFFFF00);
    o.SetPolyLineStyle(0, 5, 0xFF0000FF, 2, 0xFF00FF00);
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(40, 40, 60, 60)}), o);
    ASSERT_EQ(m_map->Draw(), nullptr);
    // One call per part: two for the polyline and one for the polygon's ring. Their order follows
    // the order in which the objects were added.
    ASSERT_EQ(g_styled.size(), 3u);
    EXPECT_EQ(g_styled[0].count, 2);
    EXPECT_FALSE(g_styled[0].last);
    EXPECT_EQ(g_styled[1].count, 3);
    EXPECT_TRUE(g_styled[1].last) << "the last part of the last primitive";
    EXPECT_TRUE(g_styled[2].closed);
    EXPECT_EQ(g_styled[2].count, 4) << "the ring without its closing point";
    EXPECT_EQ(g_styled[2].width, 5);
    // Narrower than the element's minimal width: drawn plain in Color1.
    g_styled.clear();
    m_layer = MakeLayer(true, false);
    m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
    // Width 1 is below the minimum of 3, while the earlier widths 4 and 5 were above it.
    s.m_lineWidth = 1;
    Add(MakeRings(CVectorPrimitive::TYPE_POLYLINE, {{{10, 50.5}, {90, 50.5}}}), s);
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_TRUE(g_styled.empty());
    // Map y 50.5 is screen y 49.5, the middle of pixel row 49, so a line one pixel wide fills that
    // row exactly.
    EXPECT_EQ(Px(50, 49), 0xFF0000FFu);
    SVectorRendererHooks::sm_drawStyledLine = interpreter;
}
