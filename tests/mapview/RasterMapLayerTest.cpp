// Raster entries: the painters' colour mixing and transparency against an independent lane
// reference, the 32.32 stepping, channel values, copies and the "Layer" element.
#include "core/GisFrameXMLParams.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "model/ObjectTestSupport.h"
#include "raster/RasterBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using L = CRasterMapLayer;

namespace {

// The lane arithmetic written out once more, from the stored words.
int16_t LaneOf(uint64_t w, int i) { return int16_t(uint16_t(w >> (16 * i))); }
// Clamps to the signed 16-bit range, so an overflowing sum stays at the limit and does not change
// sign.
int S16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
// A factor of 1 is stored as 2048: s * 32 * 2048 is s * 65536, and the shift by 16 gives s back.
// With brightness 100 and source 250 the sum 350 passes through unchanged, and the last line
// limits it to 255.
uint8_t Expected(const L& l, int lane, int s, int d)
{
    // Saturates twice, after the addition and after the multiplication. Sums above 1023 therefore
    // all end at 32767, since 1024 * 32 no longer fits.
    const int t = S16(S16(s + LaneOf(l.m_brightness, lane)) * 32);
    const int v = (t * LaneOf(l.m_contrastAlpha, lane)) >> 16;
    // The destination goes through the same scaling but gets no brightness. At opacity 1 its
    // weight is 0 and it drops out.
    const int w = (d * 32 * LaneOf(l.m_complementAlpha, lane)) >> 16;
    const int r = S16(v + w);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}
uint32_t ExpectedPixel(const L& l, uint32_t src, uint32_t dst)
{
    uint32_t out = 0xFF000000u;
    // Lanes 0, 1 and 2 are blue, green and red, in the order of the low bytes of a pixel. The top
    // byte does not take part in the mixing and is set to 255.
    for (int i = 0; i < 3; ++i) out |= uint32_t(Expected(l, i, int(src >> (8 * i)) & 0xFF, int(dst >> (8 * i)) & 0xFF)) << (8 * i);
    return out;
}

struct SModel {
    const char* name;
    int model;
    int bytes;  // per source pixel; 0 for bits
};

// The source colour (blue, green, red bytes) of pixel i of a source row in a model.
uint32_t SourceColour(const SModel& m, const std::vector<uint8_t>& row, int i, const uint32_t* palette)
{
    // For bit rows the size is 0, so this pointer stays at the row start. That case addresses its
    // bits through the row instead.
    const uint8_t* p = row.data() + size_t(i) * m.bytes;
    switch (m.model) {
    case CRasterBase::CM_RGB24:
    case CRasterBase::CM_RGB32: return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
    case CRasterBase::CM_BGR24: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    // The multiplication copies the byte into all three channels, for example 0x40 becomes
    // 0x404040.
    case CRasterBase::CM_GRAY8: return uint32_t(p[0]) * 0x010101u;
    case CRasterBase::CM_INDEX8: return palette[p[0]] & 0xFFFFFF;
    // Bits are taken from the highest down: pixel 0 is bit 7 of the first byte and pixel 8 is bit
    // 7 of the second.
    case CRasterBase::CM_BW1: return palette[(row[size_t(i) / 8] >> (7 - i % 8)) & 1] & 0xFFFFFF;
    default: return 0;
    }
}

class PainterTest : public ::testing::TestWithParam<SModel> {};

// Each adjustment row: every model's three line painters give what the reference gives, pixel
// for pixel, and the pixel painter agrees on the same colours.
TEST_P(PainterTest, LinePaintersFollowTheLaneArithmetic)
{
    const SModel m = GetParam();
    // A fixed seed makes the row, the palette and the destinations the same in each run, so a
    // reported pixel can be reproduced.
    std::mt19937 rng(7);
    // One more than 96, so a painter that works in groups of 2, 4, 8 or 16 pixels has a single one
    // left over at the end.
    const int n = 97;
    // The 16 spare bytes let a painter read a little past its last pixel without leaving the
    // buffer.
    std::vector<uint8_t> row(size_t(n) * (m.bytes ? m.bytes : 1) + 16);
    for (uint8_t& b : row) b = uint8_t(rng());
    uint32_t palette[256];
    for (uint32_t& c : palette) c = rng() & 0xFFFFFF;
    // Entry 0 has blue 255 and matches the key used for bit rows, entry 1 has blue 0x30 and does
    // not. Both outcomes therefore occur in one row.
    if (m.model == CRasterBase::CM_BW1) palette[0] = 0xFFFFFF, palette[1] = 0x102030;
    // Some source values sit on the key and around it.
    if (m.bytes == 3 || m.bytes == 4)
        for (int i = 0; i < n; i += 5) row[size_t(i) * m.bytes] = row[size_t(i) * m.bytes + 1] = row[size_t(i) * m.bytes + 2] = 100;
    struct SAdjust {
        double b, c, a;
        uint32_t type;
    };
    // The rows combine neutral, fully transparent, saturating and mixed adjustments with the
    // transparency types. Type 7 is expected to act like type 2, as the reference treats types
    // from 2 up other than 3 as the plain range.
    const SAdjust adjustments[] = {{0, 1, 1, 0},  {0, 1, 0, 0},   {200, 1, 1, 0}, {-40, 1.7, 0.6, 0},
                                   {10, 0.3, 0.8, 1}, {0, 1, 1, 2}, {5, 1.2, 0.5, 3}, {0, 1, 1, 7}};
    const L::LinePainter* painters = L::GetLinePainters(m.model);
    ASSERT_NE(painters, nullptr);
    for (const SAdjust& a : adjustments) {
        L l;
        l.SetAllValues(a.b, a.c, a.a);
        l.m_transparencyType = a.type;
        l.m_rangeMask = a.type == 3 ? 0xFF : 0;
        // The key holds 16 bits per channel, and 0x64 is 100 in blue, green and red. For bit rows
        // the reference compares blue alone, so a single lane is set.
        l.m_transparentColor = m.model == CRasterBase::CM_BW1 ? 0xFF : 0x0000006400640064ull;
        l.m_pPalette = palette;
        // 1 << 32 is a step of exactly one source pixel, so destination pixel i comes from source
        // pixel i.
        l.SetStep(int64_t(1) << 32);
        l.SetStart(0);
        l.m_pixelCount = n;
        // The extra element is a guard: it is not part of the run and must keep its value.
        std::vector<uint32_t> dst(size_t(n) + 1);
        for (uint32_t& d : dst) d = rng() | 0xFF000000u;
        // Painters mix in place, so the reference needs the destination as it was before the call.
        const std::vector<uint32_t> before = dst;
        painters[L::PainterIndex(a.type)](&l, row.data(), dst.data());
        const L::PixelPainter pixel = L::GetPixelPainter(m.model, L::PainterIndex(a.type));
        for (int i = 0; i < n; ++i) {
            const uint32_t c = SourceColour(m, row, i, palette);
            const int bl = int(c & 0xFF), gr = int((c >> 8) & 0xFF), rd = int(c >> 16);
            bool hidden = false;
            const int type = int(a.type);
            if (m.model == CRasterBase::CM_BW1) hidden = type >= 1 && bl == 0xFF;
            else if (type == 1) hidden = bl == 100 && gr == 100 && rd == 100;
            else if (type >= 2) {
                // Counts the channels strictly above the key. Type 2 hides a pixel when none is
                // above, type 3 when all three are. A pixel equal to the key counts 0 and is
                // hidden by type 2 but shown by type 3.
                const int above = (bl > 100) + (gr > 100) + (rd > 100);
                hidden = type == 3 ? above == 3 : above == 0;
            }
            const uint32_t want = hidden ? before[size_t(i)] : ExpectedPixel(l, c, before[size_t(i)]);
            ASSERT_EQ(dst[size_t(i)], want) << m.name << " adjustment " << a.b << "/" << a.c << "/" << a.a << " type "
                                            << a.type << " pixel " << i;
            if (m.model != CRasterBase::CM_BW1) {
                // Starts from the same old destination as the line painter, so the two results can
                // be compared directly.
                uint32_t single = before[size_t(i)];
                pixel(&l, c, &single);
                EXPECT_EQ(single, want) << m.name << " pixel painter " << i;
            }
        }
        EXPECT_EQ(dst[size_t(n)], before[size_t(n)]) << "a painter wrote past its run";
    }
}

// The generator gives each case its model name, which makes a failing model visible in the test
// name.
INSTANTIATE_TEST_SUITE_P(Models, PainterTest,
                         ::testing::Values(SModel{"RGB24", CRasterBase::CM_RGB24, 3}, SModel{"BGR24", CRasterBase::CM_BGR24, 3},
                                           SModel{"RGB32", CRasterBase::CM_RGB32, 4}, SModel{"Gray8", CRasterBase::CM_GRAY8, 1},
                                           SModel{"Indexed8", CRasterBase::CM_INDEX8, 1}, SModel{"BW1", CRasterBase::CM_BW1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RasterPainters, EdgeCasesOfTheAdjustment)
{
    const uint8_t rgb[] = {10, 128, 250};  // red, green, blue
    uint32_t d = 0xFF445566;
    L l;
    l.m_pixelCount = 1;
    // The default adjustment is the identity.
    L::DrawLineRGB24(&l, rgb, &d);
    EXPECT_EQ(d, 0xFF0A80FAu);
    // Opacity 0 keeps the destination.
    l.SetAllValues(0, 1, 0);
    // The next call must return exactly this value, so the destination is put back after the
    // previous drawing replaced it.
    d = 0xFF445566;
    L::DrawLineRGB24(&l, rgb, &d);
    EXPECT_EQ(d, 0xFF445566u);
    // A brightness that pushes a channel above 255 yields 255.
    l.SetAllValues(100, 1, 1);
    L::DrawLineRGB24(&l, rgb, &d);
    // Red 10 becomes 110 (0x6E), green 128 becomes 228 (0xE4), and blue 250 would become 350 and
    // stops at 255.
    EXPECT_EQ(d, 0xFF6EE4FFu);

    // A 1-bit row: 0 bits white, 1 bits black; the key blue 255 hides the white ones.
    L bw;
    const uint8_t bits[] = {0xA0};  // 1 0 1 0 0 0 0 0
    // Small distinct numbers show which elements were written. Their zero top byte also shows
    // whether the alpha was set.
    uint32_t row[4] = {1, 2, 3, 4};
    bw.m_pixelCount = 4;
    L::DrawLineBW1(&bw, bits, row);
    EXPECT_EQ(row[0], 0xFF000000u);
    EXPECT_EQ(row[1], 0xFFFFFFFFu);
    EXPECT_EQ(row[2], 0xFF000000u);
    bw.m_transparencyType = 1;
    bw.m_transparentColor = 0xFF;
    uint32_t keyed[4] = {1, 2, 3, 4};
    L::DrawLineBW1TranspColor(&bw, bits, keyed);
    EXPECT_EQ(keyed[0], 0xFF000000u);
    // A hidden pixel is skipped altogether: even its top byte stays 0 and is not raised to 255.
    EXPECT_EQ(keyed[1], 2u);
    EXPECT_EQ(keyed[3], 4u);

    // The range key 100, 100, 100: type 2 hides 100/50/0 and shows 101/50/0; type 3 hides
    // only pixels above it in all three channels.
    L r;
    r.m_transparentColor = 0x0000006400640064ull;
    r.m_pixelCount = 3;
    const uint8_t px[] = {100, 50, 0, 101, 50, 0, 101, 101, 101};
    uint32_t out[3] = {7, 7, 7};
    L::DrawLineRGB24TranspRange(&r, px, out);
    EXPECT_EQ(out[0], 7u);
    // Red alone exceeds the key, 101 against 100, and that is enough to show the pixel.
    EXPECT_EQ(out[1], 0xFF653200u);
    EXPECT_EQ(out[2], 0xFF656565u);
    r.m_rangeMask = 0xFF;
    uint32_t inv[3] = {7, 7, 7};
    L::DrawLineRGB24TranspRange(&r, px, inv);
    EXPECT_EQ(inv[0], 0xFF643200u);
    EXPECT_EQ(inv[1], 0xFF653200u);
    EXPECT_EQ(inv[2], 7u);

    // Alpha 255 at opacity 1 replaces the destination, alpha 0 leaves it all but unchanged.
    L a;
    // The alpha painter works from these prepared lanes, so they are set up before the drawing
    // call.
    a.PrepareAlphaLanes();
    a.m_pixelCount = 2;
    // The bytes lie in memory as blue, green, red, alpha: the first pixel comes out as 0x5A3C1E,
    // that is red 90, green 60, blue 30.
    const uint8_t abgr[] = {30, 60, 90, 255, 30, 60, 90, 0};
    uint32_t ad[2] = {0xFFC8C8C8, 0xFFC8C8C8};
    L::DrawLineABGR32(&a, abgr, ad);
    EXPECT_EQ(ad[0], 0xFF5A3C1Eu);
    // The weights are fixed-point numbers, so a channel of 200 may come back one off.
    for (int lane = 0; lane < 3; ++lane) EXPECT_NEAR(int((ad[1] >> (8 * lane)) & 0xFF), 200, 1);
}

TEST(RasterPainters, SteppingIsFixedPoint)
{
    // Step 2.5 from 0.5: source pixels 0, 3, 5, 8, 10, 13.
    std::vector<uint8_t> gray(40);
    // The values are distinct and the largest, 39 * 5 = 195, fits a byte, so an output grey tells
    // which source pixel was read.
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = uint8_t(i * 5);
    L l;
    // 5 << 31 is 2.5 and 1 << 31 is 0.5 in 32.32 form. The positions 0.5, 3, 5.5, 8, 10.5 and 13
    // lose their fraction when the pixel is read.
    l.SetStep(int64_t(5) << 31);
    l.SetStart(int64_t(1) << 31);
    l.m_pixelCount = 6;
    uint32_t out[7] = {};
    L::DrawLineGrayscale8(&l, gray.data(), out);
    const int want[] = {0, 3, 5, 8, 10, 13};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 0xFF000000u | uint32_t(want[i] * 5) * 0x010101u) << i;
    EXPECT_EQ(out[6], 0u);
    // A run of no pixels writes nothing.
    l.m_pixelCount = 0;
    uint32_t none = 9;
    L::DrawLineGrayscale8(&l, gray.data(), &none);
    EXPECT_EQ(none, 9u);
    EXPECT_EQ(l.GetStep(), int64_t(5) << 31);
    // A negative start with a tiny fraction, 7 units of 2 to the power -32, has to come back
    // exactly, so neither the sign nor the low bits may get lost.
    l.SetStart(-(int64_t(3) << 32) + 7);
    EXPECT_EQ(l.GetStart(), -(int64_t(3) << 32) + 7);
}

TEST(RasterChannelValues, RoundTripsAndSaturation)
{
    struct SRow {
        double b, c, a;
    };
    // Each row goes into the green lane only, which also allows the check that red keeps its
    // defaults.
    for (const SRow& r : {SRow{0, 1, 1}, SRow{20, 1.5, 0.75}, SRow{-60, 0.5, 0.25}, SRow{0, 2, 0.5}}) {
        L l;
        l.SetGValues(r.b, r.c, r.a);
        double b, c, a;
        l.GetGValues(b, c, a);
        // Opacity is stored in steps of 1 / 2048, which sets this tolerance.
        EXPECT_NEAR(a, r.a, 1.0 / 2048) << r.b;
        // The stored word is contrast times opacity. Reading divides by the opacity again, so the
        // error grows as the opacity falls: at 0.25 the allowance is four times that at 1.
        EXPECT_NEAR(c, r.c, 2.0 / 2048 / r.a) << r.b;
        EXPECT_NEAR(b, r.b, 1.5) << r.b;
        // The other lanes keep their defaults.
        l.GetRValues(b, c, a);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(c, 1);
        EXPECT_EQ(a, 1);
    }
    // Opacity 0 stores contrast lane 0 and reads back contrast 1.
    L z;
    z.SetBValues(10, 1, 0);
    EXPECT_EQ(LaneOf(z.m_contrastAlpha, 0), 0);
    double b, c, a;
    z.GetBValues(b, c, a);
    // Contrast cannot be recovered from a product with 0, so reading gives the neutral value 1 and
    // avoids a division by zero.
    EXPECT_EQ(c, 1);
    EXPECT_EQ(a, 0);
    // Contrast 0 saturates the brightness lane instead of wrapping; NaN gives 0.
    L s;
    s.SetRValues(0, 0, 1);
    EXPECT_EQ(LaneOf(s.m_brightness, 2), 32767);
    // The sign of the zero picks the end of the range: plus zero gives the upper limit and minus
    // zero the lower.
    s.SetRValues(0, -0.0, 1);
    EXPECT_EQ(LaneOf(s.m_brightness, 2), -32768);
    s.SetRValues(std::nan(""), 1, 1);
    EXPECT_EQ(LaneOf(s.m_brightness, 2), 0);
    s.SetRValues(0, 100, 1);
    // 100 * 2048 does not fit into 16 bits and stops at the limit, so the largest contrast at
    // opacity 1 is just below 16. The next check shows that nothing spills into the neighbouring
    // lane.
    EXPECT_EQ(LaneOf(s.m_contrastAlpha, 2), 32767);
    EXPECT_EQ(LaneOf(s.m_contrastAlpha, 3), 0);
}

// ---- Copies and XML -------------------------------------------------------------------------

CRasterGeoLayer* g_raster = nullptr;
// Stands in for opening a raster file. Setting g_raster to null makes a correct element behave
// like one whose raster cannot be opened.
CGeoLayer* OpenRaster(_tagXMLNode* node, SGisFrameXMLParams*)
{
    const QString* type = node->GetAttrValue(u"type");
    return type && *type == u"Raster"_s ? g_raster : nullptr;
}
CGisError* OpenVector(CGisMain*, const CVectorLayerStorage&, CVectorGeoLayer** layer);
CVectorGeoLayer* g_vector = nullptr;
CGisError* OpenVector(CGisMain*, const CVectorLayerStorage&, CVectorGeoLayer** layer)
{
    *layer = g_vector;
    // Null means no error here, so the result of opening is carried by the layer pointer alone.
    return nullptr;
}
CVectorLayerStorage* CreateStorage(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    return CVectorLayerStorageFile::CreateFromXML(node, params);
}

class RasterEntryXmlTest : public EngineTest {
protected:
    std::unique_ptr<CRasterGeoLayer> m_raster;
    SGisFrameXMLParams m_params;
    void SetUp() override
    {
        EngineTest::SetUp();
        m_raster = std::make_unique<CRasterGeoLayer>(m_gis.get());
        m_raster->m_sourceFileName = u"/w/ortho.tif"_s;
        g_raster = m_raster.get();
        // The openers are static and shared by all layers, so TearDown puts them back to empty.
        CGeoLayer::sm_openers.openRasterFromXML = OpenRaster;
        m_params.m_workspacePath = u"/w/p.geoProject"_s;
    }
    void TearDown() override
    {
        CGeoLayer::sm_openers = {};
        g_raster = nullptr;
        g_vector = nullptr;
        // The layer was built with the engine, so it is destroyed before the base class takes the
        // engine down.
        m_raster.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<CMapLayer> Read(const QString& text)
    {
        _tagXMLNode back;
        back.Load(QStringView(text));
        // Accepts the element itself as the root as well as a "Layer" element one level below it.
        _tagXMLNode* root = back.m_name == u"Layer"_s ? &back : back.GetChild(u"Layer");
        return std::unique_ptr<CMapLayer>(CMapLayer::CreateFromXML(root, &m_params));
    }
};

TEST_F(RasterEntryXmlTest, AdjustmentRoundTripInHexadecimal)
{
    L e;
    e.Init(m_raster.get());
    e.m_name = u"Ортофото"_s;
    e.SetAllValues(12, 1.25, 0.5);
    // Blue gets values of its own after the common ones, so lanes that were swapped while writing
    // or reading would not compare equal.
    e.SetBValues(-7, 0.8, 0.9);
    e.m_transparentColor = 0x00000064003200FFull;
    e.m_transparencyType = 2;
    e.m_cacheOnOpen = true;
    _tagXMLNode node;
    node.m_name = u"Layer"_s;
    e.ExportAsXML(&node, &m_params);
    const QString text = node.GetXML();
    // The 64-bit words are written with 16 hexadecimal digits and the 32-bit type with 8, leading
    // zeros included.
    EXPECT_EQ(*node.GetChildValue(u"TransparentColor"), u"0x00000064003200FF"_s);
    EXPECT_EQ(*node.GetChildValue(u"TransparencyType"), u"0x00000002"_s);
    EXPECT_EQ(*node.GetAttrValue(u"type"), u"CRasterMapLayer"_s);
    std::unique_ptr<CMapLayer> back = Read(text);
    auto* r = dynamic_cast<L*>(back.get());
    ASSERT_NE(r, nullptr) << text.toStdString();
    EXPECT_EQ(r->m_kind, CMapLayer::KIND_RASTER);
    EXPECT_EQ(r->m_rasterLayer, m_raster.get());
    EXPECT_EQ(r->m_name, e.m_name);
    // The stored words are compared, not the values computed from them, so the text form has to be
    // exact to the last bit.
    EXPECT_EQ(r->m_brightness, e.m_brightness);
    EXPECT_EQ(r->m_contrastAlpha, e.m_contrastAlpha);
    EXPECT_EQ(r->m_complementAlpha, e.m_complementAlpha);
    EXPECT_EQ(r->m_transparentColor, e.m_transparentColor);
    EXPECT_EQ(r->m_transparencyType, 2u);
    EXPECT_TRUE(r->m_cacheOnOpen);

    // Decimal words are read too, a missing element reads as 0, CacheOnOpen stays when missing.
    _tagXMLNode adj;
    adj.AppendChild(u"Brightness"_s, u"65536"_s);
    L d;
    d.m_cacheOnOpen = true;
    d.LoadAdjustmentParamsXML(&adj);
    EXPECT_EQ(d.m_brightness, 65536u);
    // The default of this word is not 0, so reading an incomplete element does overwrite it.
    EXPECT_EQ(d.m_contrastAlpha, 0u);

    // A copy carries the adjustment and the raster layer.
    std::unique_ptr<CMapLayer> copy(r->Clone(nullptr));
    auto* c = dynamic_cast<L*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_brightness, r->m_brightness);
    EXPECT_EQ(c->m_transparentColor, r->m_transparentColor);
    // The copy refers to the same raster layer and does not duplicate it, and both pointers to it
    // have to agree.
    EXPECT_EQ(c->m_rasterLayer, m_raster.get());
    EXPECT_EQ(c->m_layer, m_raster.get());
    EXPECT_TRUE(c->m_cacheOnOpen);
}

TEST_F(RasterEntryXmlTest, EntryOverAVectorLayerOrNoLayerYieldsNone)
{
    std::unique_ptr<CVectorGeoLayer> vector = MakeLayer();
    vector->m_type = CGeoLayer::TYPE_VECTOR;
    static_cast<CTestStorage*>(vector->m_layerStorage)->m_path = u"/w/data/parcels"_s;
    g_vector = vector.get();
    CGeoLayer::sm_openers.createStorageFromXML = CreateStorage;
    CGeoLayer::sm_openers.openVectorLayer = OpenVector;
    CVectorMapLayer v;
    v.Init(vector.get());
    _tagXMLNode node;
    node.m_name = u"Layer"_s;
    v.ExportAsXML(&node, &m_params);
    // The element still describes a vector layer but now asks for a raster entry. The layer opens,
    // its kind does not fit, and the result is null.
    node.GetAttr(u"type")->m_value = u"CRasterMapLayer"_s;
    EXPECT_EQ(Read(node.GetXML()), nullptr);
    // The raster no longer opens.
    L e;
    e.Init(m_raster.get());
    _tagXMLNode rn;
    rn.m_name = u"Layer"_s;
    e.ExportAsXML(&rn, &m_params);
    // Cleared after the export, so the text itself is complete and just the opening fails.
    g_raster = nullptr;
    EXPECT_EQ(Read(rn.GetXML()), nullptr);
}

}  // namespace
