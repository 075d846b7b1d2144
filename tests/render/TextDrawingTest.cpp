// Texts on the map: anchors and rotation, labels and their heights, small texts, outlined
// texts with shadows and thematic class symbols.
#include "RendererTestSupport.h"

#include "model/primitives/TextPrimitive.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

using namespace rtest;
using namespace Qt::StringLiterals;

namespace {

// Opaque 0xAARRGGBB values, the format QImage::pixel returns, so they can be compared with drawn
// pixels directly.
constexpr uint32_t white = 0xFFFFFFFF, black = 0xFF000000, green = 0xFF00FF00, blue = 0xFF0000FF;

// The tests place a text, draw the map and measure the pixels of one exact colour. Each part of a
// text gets its own colour, which lets the parts be located separately.
class TextDrawingTest : public RendererTest {
protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        // White is not used for any drawn part, so a white pixel means that nothing was painted
        // there.
        m_map->GetMapSettings()->BackgroundColor = white;
    }
    // A text primitive from (x, y) with height h along angle degrees, laid out.
    CVectorPrimitive Text(double x, double y, double h, const QString& s, uint32_t flags, double angle = 0,
                          uint32_t fill = black)
    {
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_TEXT, 0, 0);
        p.m_textPart = std::make_unique<CTextPrimitive>();
        CTextPrimitive& t = *p.m_textPart;
        t.m_anchor = CVectorPoint{x, y};
        // The direction point carries both height and angle: its distance from the anchor is h.
        // For (50, 50), h = 12 and angle 0 it is (62, 50); at 90 degrees it is (50, 62), up the
        // map.
        t.m_direction = CVectorPoint{x + h * std::cos(angle * M_PI / 180), y + h * std::sin(angle * M_PI / 180)};
        t.m_textFlags = flags;
        t.m_fillColor = fill;
        for (const QString& line : s.split(u'\n')) t.AddTextLine(line);
        // Layout measures the lines with the flags in force, so it comes after both are set. It
        // fills the text's box and line widths.
        EXPECT_EQ(R()->CalcTextPrimitive(&t), nullptr);
        return p;
    }
    // The bounds start inverted, so the first matching pixel sets all four. While n is 0 they mean
    // nothing, so check n before using them.
    struct SInk {
        int n = 0, x0 = 1000, y0 = 1000, x1 = -1, y1 = -1;
    };
    // Finds the bounding box and pixel count of one colour. The match is exact, so pixels blended
    // at a smoothed edge don't count and the box may come out slightly small.
    SInk Ink(uint32_t colour) const
    {
        const QImage img = Image();
        SInk k;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) == colour) {
                    ++k.n;
                    k.x0 = std::min(k.x0, x);
                    k.y0 = std::min(k.y0, y);
                    k.x1 = std::max(k.x1, x);
                    k.y1 = std::max(k.y1, y);
                }
        return k;
    }
    // Builds the parameters from the map's own transformer, so rectangles calculated with them are
    // in the same pixels as the drawn image.
    SVectorRendererParams Params()
    {
        SVectorRendererParams p;
        R()->InitRendererParams(&p, m_map.get(), m_entry, m_map->GetTransformer(), nullptr);
        return p;
    }
};

// Compares the calculated text rectangle with the pixels really drawn, first for three anchor
// positions, then for a text turned by 90 degrees.
TEST_F(TextDrawingTest, AnchorsAndRotation)
{
    struct SCase {
        uint32_t flags;
        double fx, fy;  // where the anchor lies in the block, as fractions of width and height
    } cases[] = {{0x00, 0, 0}, {0x50, 0.5, 0.5}, {0xA0, 1, 1}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.flags);
        // A fresh layer for each case keeps the earlier text out of the picture. The entry refers
        // to its layer through two pointers, and both must follow the change.
        m_layer = MakeLayer(true, false);
        m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
        CVectorObject* o = Add(Text(50, 50, 12, u"HHH"_s, c.flags));
        SVectorRendererParams params = Params();
        C2DPoint k[4];
        ASSERT_TRUE(R()->CalcTextRectangle(o->m_primitives[0].m_textPart.get(), k, false, &params));
        // Corner 0 is the top left, 1 the top right and 3 the bottom left, so this walks the given
        // fraction along an edge. For flags 0x50 it goes halfway and must land on the anchor at
        // 50.
        EXPECT_NEAR(k[0].x + c.fx * (k[1].x - k[0].x), 50, 1e-6);
        EXPECT_NEAR(k[0].y + c.fy * (k[3].y - k[0].y), 50, 1e-6);
        // A single line adds no line step, so the block is exactly as high as the text.
        EXPECT_NEAR(k[3].y - k[0].y, 12, 1e-6);
        ASSERT_EQ(m_map->Draw(), nullptr);
        const SInk ink = Ink(black);
        ASSERT_GT(ink.n, 20);
        // The glyphs lie inside the block.
        EXPECT_GE(ink.x0, int(std::floor(k[0].x)) - 1);
        EXPECT_LE(ink.x1, int(std::ceil(k[1].x)) + 1);
        EXPECT_GE(ink.y0, int(std::floor(k[0].y)) - 1);
        EXPECT_LE(ink.y1, int(std::ceil(k[3].y)) + 1);
    }
    // Rotated by 90 degrees: the box's width is the height, its height the widest line.
    m_layer = MakeLayer(true, false);
    m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
    // The second line is shorter on purpose: the width must come from "HHHH", so the one-line
    // rotated text below can be compared with it.
    CVectorObject* flat = Add(Text(50, 50, 10, u"HHHH\nH"_s, 0));
    CVectorObject* up = Add(Text(50, 50, 10, u"HHHH"_s, 0, 90));
    const CTextPrimitive& f = *flat->m_primitives[0].m_textPart;
    const CTextPrimitive& u = *up->m_primitives[0].m_textPart;
    EXPECT_NEAR(u.m_x2 - u.m_x1, 10, 1e-6);
    EXPECT_NEAR(u.m_y2 - u.m_y1, f.m_x2 - f.m_x1, 1e-6);
    // The two texts above were needed only for their boxes; a new layer keeps them from being
    // drawn.
    m_layer = MakeLayer(true, false);
    m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
    // Screen y runs down from 100, so the anchor at map y 20 lies at pixel row 80 and the text
    // climbs from there. Its height of 10 spans columns 50 to 60, and the limits below allow one
    // pixel more.
    Add(Text(50, 20, 10, u"HHHH"_s, 0, 90));
    ASSERT_EQ(m_map->Draw(), nullptr);
    const SInk ink = Ink(black);
    EXPECT_GT(ink.y1 - ink.y0, 2 * (ink.x1 - ink.x0)) << "runs upwards";
    EXPECT_LE(ink.y1, 81);
    EXPECT_GE(ink.x0, 49) << "the top of the text faces left, at the anchor";
    EXPECT_LE(ink.x1, 61);
}

// Below a readable size a text is drawn as a filled box, and smaller still it is left out. Heights
// 3 and 0.5 fall on either side of the second limit.
TEST_F(TextDrawingTest, SmallTextsAreBoxesOrNothing)
{
    Add(Text(10, 60, 3, u"WWWWWW"_s, 0));
    ASSERT_EQ(m_map->Draw(), nullptr);
    const SInk box = Ink(black);
    ASSERT_GT(box.n, 20);
    // The differences are one less than the pixel counts, which forgives one missing row and
    // column: a box of 18 by 3 pixels needs at least 17 * 2 = 34. Separate glyphs would leave gaps
    // and fall short.
    EXPECT_GE(box.n, (box.x1 - box.x0) * (box.y1 - box.y0)) << "a filled quadrilateral";
    m_layer = MakeLayer(true, false);
    m_entry->m_layer = m_entry->m_vectorLayer = m_layer.get();
    Add(Text(10, 60, 0.5, u"WWWWWW"_s, 0));
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_EQ(Ink(black).n, 0);
}

// Reads one pixel row across the stem of an "I" and expects fill, outline, shadow and background
// in that order from left to right.
TEST_F(TextDrawingTest, OutlinedTextWithShadowIsOneSilhouette)
{
    // Em size 20: the height is 20 em units' cell.
    const CTextLayout::SFamily& fam = R()->GetTextLayout().GetFamily(u"Arial"_s, 0);
    // A text's height covers ascent plus descent, not the em, so the wanted em size is converted.
    // With Arial's 1854 and 434 units per 2048 this gives 20 * 2288 / 2048, about 22.3.
    const double h = 20 * (fam.m_ascent + fam.m_descent) / CTextLayout::c_emSize;
    CVectorPrimitive p = Text(20, 80, h, u"I"_s, 0);
    CTextPrimitive& t = *p.m_textPart;
    t.m_outlineColor = green;
    // The stroke is centred on the glyph's edge, so half of the width, one pixel, shows outside
    // the fill.
    t.m_outlineWidth = 2;
    t.m_shadowColor = blue;
    t.m_shadowDistance = 4;
    t.m_shadowAngle = 0;  // to the right
    Add(std::move(p));
    ASSERT_EQ(m_map->Draw(), nullptr);
    const QImage img = Image();
    const SInk fill = Ink(black);
    ASSERT_GT(fill.n, 10);
    // Halfway up the stem, away from the smoothed ends of the glyph.
    const int row = (fill.y0 + fill.y1) / 2;
    int right = -1;
    for (int x = 0; x < 100; ++x)
        if (img.pixel(x, row) == black) right = x;
    // Fill, halo of one pixel, then the shadow of fill and halo together: 4 px to the right of
    // the halo's edge, with no gap between.
    EXPECT_EQ(img.pixel(right + 1, row), green);
    // The outline ends at right + 1, and a shift of 4 puts the shadow's end near right + 5. The
    // checks stop at right + 4 and resume at right + 7, leaving out the pixels where the edge may
    // be blended.
    for (int x = right + 2; x <= right + 4; ++x) EXPECT_EQ(img.pixel(x, row), blue) << x - right;
    EXPECT_EQ(img.pixel(right + 7, row), white);
    // No hole inside the shadow under the stem.
    int left = 100;
    for (int x = 99; x >= 0; --x)
        if (img.pixel(x, row) == black) left = x;
    // The shadow falls to the right only, so on the left the outline must show by itself.
    EXPECT_EQ(img.pixel(left - 1, row), green);
}

// Measures a label by its background box, whose green appears nowhere else in the picture.
TEST_F(TextDrawingTest, LabelHeightsAndLines)
{
    // Colour 0 has zero alpha, so the polygon gives the label a place without painting over it.
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(20, 20, 80, 80)}), Solid(0));
    m_entry->m_labelingMode = 1;
    // The labeling text is an expression, so a fixed text needs its own quotes.
    m_entry->m_labelingText = u"\"WW\""_s;
    m_entry->m_labelingStyle.m_backgroundColor = green;
    m_entry->m_labelingStyle.m_fillColor = black;
    // Height of the green box in pixel rows. Without the test for n, the inverted start bounds
    // would give -1 - 1000 + 1 = -1000 instead of 0.
    auto rows = [&]() {
        const SInk k = Ink(green);
        return k.n ? k.y1 - k.y0 + 1 : 0;
    };
    // Points: 12 at 96 DPI is 16 pixels at every zoom; the box's top left is the anchor.
    m_entry->m_labelingHeight = 12;
    for (double zoom : {1.0, 2.0}) {
        m_map->SetViewPosition(0, 100, zoom);
        ASSERT_EQ(m_map->Draw(), nullptr);
        EXPECT_EQ(rows(), 16) << zoom;
        // The polygon's top left is (20, 80) and the view's top is at 100, so the label starts 20
        // * zoom pixels from the top as well as from the left: at 40 for zoom 2. The position
        // scales while the height stays at 16.
        EXPECT_EQ(Ink(green).y0, int(std::lround(20 * zoom)));
        EXPECT_EQ(Ink(green).x0, int(std::lround(20 * zoom)));
    }
    // Negative: map units.
    m_entry->m_labelingHeight = -10;
    for (double zoom : {1.0, 2.0}) {
        m_map->SetViewPosition(0, 100, zoom);
        ASSERT_EQ(m_map->Draw(), nullptr);
        // Ten map units are 10 rows at zoom 1 and 20 at zoom 2, unlike the fixed 16 rows above.
        EXPECT_EQ(rows(), int(10 * zoom)) << zoom;
    }
    // Two lines from a value with a carriage return, a line feed and a trailing space.
    EXPECT_EQ(CVectorRendererGDIPlus::SplitLabelText(u"A\r\nB "_s), QStringList({u"A"_s, u"B"_s}));
    // An empty value gives no lines at all, not one empty line.
    EXPECT_TRUE(CVectorRendererGDIPlus::SplitLabelText(QString()).isEmpty());
    m_map->SetViewPosition(0, 100, 1);
    m_entry->m_labelingHeight = 12;
    m_entry->m_labelingText = u"\"A\r\nB \""_s;
    ASSERT_EQ(m_map->Draw(), nullptr);
    EXPECT_GT(rows(), 30) << "two lines of 16 pixels";
    // Labeling modes other than 1 draw nothing.
    m_entry->m_labelingMode = 2;
    ASSERT_EQ(m_map->Draw(), nullptr);
    // The label style and text are still set, so the mode alone suppresses the label.
    EXPECT_EQ(rows(), 0);
}

// The hooks are plain function pointers without a context argument, so the class's style and
// symbol are passed to them through globals.
CVectorObjectStyle g_classStyle;
CTextPrimitive g_symbol;
// Puts every object in class 0 whatever its value is, and hands out pointers to the globals rather
// than copies.
int ChooseClass(CVectorMapLayer*, const CValue&, SVectorRendererHooks::SThematicClass* out)
{
    out->m_style = &g_classStyle;
    out->m_symbol = &g_symbol;
    out->m_display = true;
    return 0;
}
// Answers for class 0, the index ChooseClass returns; other indexes have no symbol.
CTextPrimitive* ClassSymbol(CVectorMapLayer*, int index)
{
    return index == 0 ? &g_symbol : nullptr;
}
// A constant expression gives each object a value without needing attribute columns.
QString ThematicExpression(const CVectorMapLayer*)
{
    return u"1"_s;
}

// A class's style must replace the object's own, and one shared symbol must be drawn at the
// object's place without staying moved.
TEST_F(TextDrawingTest, ThematicClassSymbolAtItsObject)
{
    g_classStyle = Solid(0xFFFF0000);
    g_symbol = CTextPrimitive();
    // The anchor stays at the origin, so this sets only the height, 20, and a horizontal
    // direction. The renderer has to supply the position.
    g_symbol.m_direction = CVectorPoint{20, 0};
    // Centres the symbol's block on its anchor both ways, so it should end up around the middle of
    // the object's box.
    g_symbol.m_textFlags = 0x50;
    g_symbol.m_fillColor = blue;
    g_symbol.m_fontFace = u"Webdings"_s;
    g_symbol.AddTextLine(u"n"_s);
    // Only this hook is saved and restored to its earlier value; the other two are set back to
    // null.
    const auto oldExpression = SVectorRendererHooks::sm_thematicExpression;
    SVectorRendererHooks::sm_thematicExpression = &ThematicExpression;
    SVectorRendererHooks::sm_thematicClass = &ChooseClass;
    SVectorRendererHooks::sm_thematicClassSymbol = &ClassSymbol;
    m_entry->m_kind = CMapLayer::KIND_THEMATIC;
    // The object's own green must not show: the class's red has to win.
    Add(MakeRings(CVectorPrimitive::TYPE_POLYGON, {Box(10, 10, 90, 90)}), Solid(green));
    ASSERT_EQ(m_map->Draw(), nullptr);
    // (20, 20) is inside the polygon but clear of the symbol, which is less than 25 pixels wide
    // around (50, 50).
    EXPECT_EQ(Px(20, 20), 0xFFFF0000u) << "the class's style";
    EXPECT_EQ(Px(50, 50), blue) << "the symbol at the box centre";
    const SInk dot = Ink(blue);
    EXPECT_NEAR((dot.x0 + dot.x1) / 2.0, 50, 2.5);
    EXPECT_NEAR((dot.y0 + dot.y1) / 2.0, 50, 2.5);
    EXPECT_LT(dot.x1 - dot.x0, 25);
    // The same symbol serves every object of its class, so an anchor left at the last object would
    // carry over into later drawing.
    EXPECT_EQ(g_symbol.m_anchor.x, 0) << "anchor set back";
    EXPECT_EQ(g_symbol.m_direction.x, 20);
    SVectorRendererHooks::sm_thematicExpression = oldExpression;
    SVectorRendererHooks::sm_thematicClass = nullptr;
    SVectorRendererHooks::sm_thematicClassSymbol = nullptr;
}

}  // namespace

namespace {

// Attribute fields of texts (labels, text lines and the texts of line programs) on a stored
// layer with columns.
class AttributeFieldTest : public EngineTest {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<CVectorCache> m_cache;
    std::unique_ptr<CVectorLoader> m_loader;
    std::unique_ptr<CVectorGeoLayer> m_layer;

    void SetUp() override
    {
        EngineTest::SetUp();
        // The loader is built on the cache, and the GIS object gets both before any layer is
        // opened.
        m_cache = std::make_unique<CVectorCache>(m_gis.get(), CVectorCache::kDefaultMaxSize);
        m_loader = std::make_unique<CVectorLoader>(m_gis.get(), m_cache.get());
        m_gis->SetVectorStore(m_cache.get(), m_loader.get());
        const QString base = m_dir.filePath(u"attrs"_s);
        ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base,
                                                   u"clean"_s}),
                  0);
        m_layer = std::make_unique<CVectorGeoLayer>(m_gis.get());
        // The storage must be in place before OpenLayer, which reads through it. The fixture keeps
        // no pointer of its own to it.
        m_layer->m_layerStorage = new CVectorLayerStorageFile(base);
        ASSERT_EQ(m_loader->OpenLayer(m_layer.get()), nullptr);
    }
    void TearDown() override
    {
        // Taken down against the order of construction: loading is finished while the layer still
        // exists, the GIS object drops its pointers before their targets are destroyed, and the
        // loader goes before the cache it uses.
        m_loader->FinalizeLayerLoad();
        m_layer.reset();
        m_gis->SetVectorStore(nullptr, nullptr);
        m_loader.reset();
        m_cache.reset();
        EngineTest::TearDown();
    }
};

// A field is written as #(column number) or #(column name). Each result is compared with the cell
// read straight from the layer.
TEST_F(AttributeFieldTest, LastColumnAndNamedColumnWithText)
{
    std::unique_ptr<CVectorGeoLayer::CIterator> it(m_layer->CreateIterator());
    CVectorObjIndex* row = nullptr;
    // Takes the first valid record with a filled name, since an empty cell could not show that a
    // text was really inserted.
    for (CVectorObjIndex* e = it->First(); e; e = it->Next())
        if (it->VerifyRecord() && !m_layer->AttrGetAsString(e, u"Name"_s).isEmpty()) {
            row = e;
            break;
        }
    ASSERT_NE(row, nullptr);
    std::unique_ptr<CVectorMapLayer> entry(CVectorMapLayer::sCreate(m_layer.get()));
    const int columns = m_layer->GetAttrColumnsCount();
    // Makes sure that the first, the last and the named column need not coincide.
    ASSERT_GT(columns, 2);
    auto cell = [&](int column) {
        bool isNull = false;
        QString text;
        EXPECT_EQ(m_layer->GetAttrValueAsString(row, column, isNull, text, nullptr, 0), nullptr);
        return text;
    };
    // Negative numbers count from the end, so -1 is the last column, columns - 1.
    QString last = u"#(-1)"_s;
    EXPECT_TRUE(CVectorRendererGDIPlus::SubstituteAttributeField(last, entry.get(), row));
    EXPECT_EQ(last, cell(columns - 1));
    // A substitution also marks the entry, which records that its drawing depends on attribute
    // values.
    EXPECT_TRUE(entry->m_attributesUsedInDrawing);
    // The name is matched without regard to case, and the text after the closing bracket is kept.
    QString named = u"#(name) m"_s;
    EXPECT_TRUE(CVectorRendererGDIPlus::SubstituteAttributeField(named, entry.get(), row));
    EXPECT_EQ(named, cell(m_layer->GetAttrColumnNumberByName(u"Name"_s)) + u" m"_s);
    EXPECT_TRUE(named.startsWith(u"Объект"_s));
    QString first = u"#(0)"_s;
    EXPECT_TRUE(CVectorRendererGDIPlus::SubstituteAttributeField(first, entry.get(), row));
    EXPECT_EQ(first, cell(0));
    EXPECT_FALSE(first.isEmpty());
    // Unknown name, number beyond either end, no brackets, field not at the start, bracket left
    // open: each returns false and leaves the text exactly as it was.
    for (const QString& kept : {u"#(nope)"_s, u"#(99)"_s, u"#(-99)"_s, u"#"_s, u"x#(0)"_s, u"#(0"_s}) {
        QString t = kept;
        EXPECT_FALSE(CVectorRendererGDIPlus::SubstituteAttributeField(t, entry.get(), row)) << kept.toStdString();
        EXPECT_EQ(t, kept);
    }
    QString noRow = u"#(0)"_s;
    // Without a row there is no cell to read, so even a well-formed field is refused.
    EXPECT_FALSE(CVectorRendererGDIPlus::SubstituteAttributeField(noRow, entry.get(), nullptr));
}

}  // namespace
