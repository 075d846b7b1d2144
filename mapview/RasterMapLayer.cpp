/*
 * Paints a raster layer's rows onto 32-bit destination rows with brightness, contrast, opacity and
 * transparent colours applied. SetChannelValues packs the adjustment into 16-bit lanes of 64-bit
 * words, and the painters unpack them into an SMix. DrawToBitmap hands the entry to the raster's
 * DrawBitMap; GetLinePainters and GetPixelPainter give the functions for a colour model. A line
 * painter reads the start, step and pixel count from the entry, so these must be set before it is
 * called. Sources with alpha also need PrepareAlphaLanes after a change of the adjustment, because
 * they use words derived from it.
 */
#include "mapview/RasterMapLayer.h"

#include "foundation/xml/XmlNode.h"
#include "foundation/xml/XmlText.h"
#include "layers/RasterGeoLayer.h"
#include "raster/RasterBase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

using namespace Qt::StringLiterals;

namespace {

CMapLayer* NewRaster() { return CRasterMapLayer::CreateObject(); }

// Raster entries are read from window files and workspaces by class name.
const bool s_registered = [] {
    SMapLayerClassRegistry::Register(u"CRasterMapLayer"_s, &NewRaster);
    return true;
}();

// Lane 0 is blue, 1 green and 2 red. Lanes are signed: a word ending in FFFF0005 holds 5 in lane 0
// and -1 in lane 1.
inline int16_t Lane(uint64_t word, int lane) { return int16_t(uint16_t(word >> (16 * lane))); }

inline int Sat16(int v) { return std::clamp(v, -32768, 32767); }

// A double truncated toward zero into a 16-bit lane, saturated; NaN gives 0.
inline uint16_t ToLane(double v)
{
    // Tested first, since NaN fails both comparisons below and converting it to an integer is
    // undefined. In range, -0.7 becomes 0 and 12.9 becomes 12.
    if (std::isnan(v)) return 0;
    if (v >= 32767.0) return uint16_t(int16_t(32767));
    if (v <= -32768.0) return uint16_t(int16_t(-32768));
    return uint16_t(int16_t(std::trunc(v)));
}

// The adjustment read once per row.
struct SMix {
    // Brightness offset, source gain and destination weight. For the last two 2048 stands for 1.0:
    // Mix multiplies samples by 32, and 32 * 2048 is exactly the 65536 that the shift by 16
    // divides out.
    int b[3], c[3], k[3];
    int key[3];
    bool inverted;
    // Alpha sources: gain and destination weight per colour lane.
    int pc[3], pa[3];

    explicit SMix(const CRasterMapLayer* l)
    {
        for (int i = 0; i < 3; ++i) {
            b[i] = Lane(l->m_brightness, i);
            c[i] = Lane(l->m_contrastAlpha, i);
            k[i] = Lane(l->m_complementAlpha, i);
            key[i] = Lane(l->m_transparentColor, i);
            pc[i] = uint16_t(Lane(l->m_pixelContrast, i));
            pa[i] = uint16_t(Lane(l->m_pixelAlpha, i));
        }
        inverted = l->m_rangeMask != 0;
    }

    static uint8_t Clamp(int r) { return uint8_t(std::clamp(Sat16(r), 0, 255)); }

    // Example with gain and weight 1024, that is half opacity: a source of 200 gives 6400 * 1024
    // >> 16 = 100, a destination of 100 gives 50, together 150. Each part loses its own fraction,
    // so 1 over 1 gives 0, not 1.
    uint8_t Mix(int lane, int s, int d) const
    {
        const int t = Sat16(Sat16(s + b[lane]) * 32);
        const int v = (t * c[lane]) >> 16;
        const int w = ((d * 32) * k[lane]) >> 16;
        return Clamp(v + w);
    }

    uint8_t MixAlpha(int lane, int s, int d, int alpha) const
    {
        // With the lanes of an unchanged picture, 2064 and 2048, an alpha of 255 gives a gain of
        // 2055 and a destination weight of 2047 - 2040 = 7, too small to add anything to the
        // result.
        const int p = (alpha * 256 * pc[lane]) >> 16;
        const int q = std::clamp(2047 - ((alpha * 256 * pa[lane]) >> 16), 0, 2047);
        const int t = Sat16(Sat16(s + b[lane]) * 32);
        const int v = (t * p) >> 16;
        const int w = ((d * 32) * q) >> 16;
        return Clamp(v + w);
    }

    bool IsKey(int blue, int green, int red) const { return blue == key[0] && green == key[1] && red == key[2]; }

    // True for pixels to be left out. Normally that is when no channel exceeds the key, with
    // m_rangeMask set when all three do. For a key of 10, 10, 10 a pixel of 5, 5, 11 is painted
    // either way, so the two settings are not opposites.
    bool OutOfRange(int blue, int green, int red) const
    {
        const int above = (blue > key[0]) + (green > key[1]) + (red > key[2]);
        return inverted ? above == 3 : above == 0;
    }

    // The destination holds blue in its lowest byte, then green and red; the top byte is set to
    // 255 whatever it was.
    void Paint(int blue, int green, int red, uint32_t* d) const
    {
        const uint32_t o = *d;
        *d = uint32_t(Mix(0, blue, int(o & 0xFF))) | uint32_t(Mix(1, green, int((o >> 8) & 0xFF))) << 8 |
             uint32_t(Mix(2, red, int((o >> 16) & 0xFF))) << 16 | 0xFF000000u;
    }

    void PaintAlpha(int blue, int green, int red, int alpha, uint32_t* d) const
    {
        const uint32_t o = *d;
        *d = uint32_t(MixAlpha(0, blue, int(o & 0xFF), alpha)) |
             uint32_t(MixAlpha(1, green, int((o >> 8) & 0xFF), alpha)) << 8 |
             uint32_t(MixAlpha(2, red, int((o >> 16) & 0xFF), alpha)) << 16 | 0xFF000000u;
    }
};

// The values match the order of the three painters in GetLinePainters' tables.
enum ETransp { PLAIN = 0, KEY = 1, RANGE = 2 };

// One run along a source row: fetch(index, blue, green, red) reads the source pixel at index.
template <int Mode, class Fetch>
inline void Run(const CRasterMapLayer* l, uint32_t* d, Fetch fetch)
{
    const SMix m(l);
    const int n = l->m_pixelCount;
    // Start and step are fixed point with 32 fraction bits, so pos >> 32 is the source pixel. A
    // step of 1.5 from 0 reads pixels 0, 1, 3, 4; the fraction carried along keeps rounding errors
    // from building up.
    int64_t pos = l->GetStart();
    const int64_t step = l->GetStep();
    for (int i = 0; i < n; ++i, pos += step, ++d) {
        int blue, green, red;
        fetch(pos >> 32, blue, green, red);
        if constexpr (Mode == KEY) {
            if (m.IsKey(blue, green, red)) continue;
        } else if constexpr (Mode == RANGE) {
            if (m.OutOfRange(blue, green, red)) continue;
        }
        m.Paint(blue, green, red, d);
    }
}

template <int Mode>
inline void RunAlpha(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    const SMix m(l);
    const int n = l->m_pixelCount;
    int64_t pos = l->GetStart();
    const int64_t step = l->GetStep();
    for (int i = 0; i < n; ++i, pos += step, ++d) {
        // Four bytes per pixel in the order blue, green, red, alpha. The alpha plays no part in
        // the key and range tests.
        const uint8_t* p = s + 4 * (pos >> 32);
        if constexpr (Mode == KEY) {
            if (m.IsKey(p[0], p[1], p[2])) continue;
        } else if constexpr (Mode == RANGE) {
            if (m.OutOfRange(p[0], p[1], p[2])) continue;
        }
        m.PaintAlpha(p[0], p[1], p[2], p[3], d);
    }
}

// The two colours of a bilevel raster: the reader's palette, else white for 0 and black for 1.
inline uint32_t BilevelColour(const CRasterMapLayer* l, int bit)
{
    if (l->m_pPalette) return l->m_pPalette[bit];
    return bit ? 0u : 0xFFFFFFu;
}

template <int Mode>
inline void RunBW1(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    const SMix m(l);
    const uint32_t colours[2] = {BilevelColour(l, 0), BilevelColour(l, 1)};
    // Just the blue byte of the colour is compared, and KEY and RANGE act alike. With the built-in
    // colours a blue of 255 drops the white 0 bits and a blue of 0 the black 1 bits.
    const int keyBlue = int(l->m_transparentColor & 0xFF);
    const int n = l->m_pixelCount;
    int64_t pos = l->GetStart();
    const int64_t step = l->GetStep();
    for (int i = 0; i < n; ++i, pos += step, ++d) {
        const int64_t bit = pos >> 32;
        // The leftmost pixel is the highest bit of a byte: pixel 10 is in byte 1, shifted right by
        // 5.
        const uint32_t c = colours[(s[bit >> 3] >> (7 - (bit & 7))) & 1];
        if constexpr (Mode != PLAIN) {
            if (int(c & 0xFF) == keyBlue) continue;
        }
        m.Paint(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), d);
    }
}

inline void Gray8(const uint8_t* s, int64_t i, int& b, int& g, int& r) { b = g = r = s[i]; }

}  // namespace

// ---- Construction and copies -------------------------------------------------------------------

CRasterMapLayer* CRasterMapLayer::sCreate(CRasterGeoLayer* layer)
{
    auto* entry = new (std::nothrow) CRasterMapLayer;
    if (entry) entry->Init(layer);
    return entry;
}

void CRasterMapLayer::Init(CRasterGeoLayer* layer)
{
    CMapLayer::Init(layer);
    m_kind = KIND_RASTER;
    m_brightness = 0;
    m_contrastAlpha = kDefaultContrastAlpha;
    m_complementAlpha = 0;
    m_transparentColor = 0;
    m_pixelContrast = 0;
    m_pixelAlpha = 0;
    m_rangeMask = 0;
    m_transparencyType = 0;
    // One source pixel per destination pixel from the start of the row, and a count of 0, so
    // nothing is painted until the drawing code sets a run.
    m_stepFraction = 0;
    m_step = 1;
    m_startFraction = 0;
    m_start = 0;
    m_pixelCount = 0;
    m_pPalette = nullptr;
    m_rasterLayer = layer;
    m_cacheOnOpen = false;
}

// Copies the palette pointer, not the palette, so both entries share it. The two words made by
// PrepareAlphaLanes are not copied; they must be derived again for the copy.
void CRasterMapLayer::CopyRasterTo(CRasterMapLayer* t) const
{
    CopyBaseTo(t);
    t->m_brightness = m_brightness;
    t->m_contrastAlpha = m_contrastAlpha;
    t->m_complementAlpha = m_complementAlpha;
    t->m_transparentColor = m_transparentColor;
    t->m_rangeMask = m_rangeMask;
    t->m_transparencyType = m_transparencyType;
    t->m_stepFraction = m_stepFraction;
    t->m_step = m_step;
    t->m_startFraction = m_startFraction;
    t->m_start = m_start;
    t->m_pixelCount = m_pixelCount;
    t->m_pPalette = m_pPalette;
    t->m_rasterLayer = m_rasterLayer;
    t->m_cacheOnOpen = m_cacheOnOpen;
}

// Without a target a new entry is made, or null returned when memory runs out. A target of another
// class gets the base part alone.
CMapLayer* CRasterMapLayer::Clone(CMapLayer* target) const
{
    if (!target) {
        target = sCreate(m_rasterLayer);
        if (!target) return nullptr;
    }
    if (auto* raster = dynamic_cast<CRasterMapLayer*>(target)) CopyRasterTo(raster);
    else CopyBaseTo(target);
    return target;
}

// ---- Channel values ------------------------------------------------------------------------------

void CRasterMapLayer::SetChannelValues(int shift, double brightness, double contrast, double alpha)
{
    if (shift < 0 || shift > 48 || shift % 16) return;
    const uint64_t mask = ~(uint64_t(0xFFFF) << shift);
    const auto put = [&](uint64_t& word, double v) { word = (word & mask) | uint64_t(ToLane(v)) << shift; };
    // The offset makes contrast pivot on the mid value 128. With contrast 2 and brightness 0 it is
    // 64 - 128 = -64, so a sample of 128 becomes 64 and is doubled back to 128.
    put(m_brightness, brightness + 128.0 / contrast - 128.0);
    // Contrast 1 at alpha 0.5 stores 1024 here and 1024 as the destination weight. The lane ends
    // at 32767, so a contrast times alpha of 16 or more is cut.
    put(m_contrastAlpha, 2048.0 * contrast * alpha);
    put(m_complementAlpha, (1.0 - alpha) * 2048.0);
}

void CRasterMapLayer::SetAllValues(double brightness, double contrast, double alpha)
{
    SetChannelValues(32, brightness, contrast, alpha);
    SetChannelValues(16, brightness, contrast, alpha);
    SetChannelValues(0, brightness, contrast, alpha);
}

void CRasterMapLayer::GetChannelValues(int shift, double& brightness, double& contrast, double& alpha) const
{
    if (shift < 0 || shift > 48 || shift % 16) {
        brightness = 0;
        contrast = alpha = 1;
        return;
    }
    const double b = Lane(m_brightness, shift / 16), c = Lane(m_contrastAlpha, shift / 16),
                 k = Lane(m_complementAlpha, shift / 16);
    // Undoes SetChannelValues up to the truncation to whole lane units: 0.3 is stored as weight
    // 1433 and read back as about 0.3003.
    alpha = 1.0 - k / 2048.0;
    // At alpha 0 the stored gain is 0 whatever the contrast was, so it cannot be recovered and 1
    // is given back.
    contrast = alpha == 0 ? 1.0 : c / (alpha * 2048.0);
    brightness = b - 128.0 / contrast + 128.0;
}

void CRasterMapLayer::PrepareAlphaLanes()
{
    uint64_t contrast = 0, alpha = 0;
    for (int i = 0; i < 3; ++i) {
        // The factor 256/254 makes up for alpha reaching 255 and not 256: a gain of 2048 becomes
        // 2064, and MixAlpha scales it to 2055 at full alpha, no less than 2048.
        const int gain = Lane(m_contrastAlpha, i) * 256 / 254;
        const int weight = 2048 - Lane(m_complementAlpha, i);
        contrast |= uint64_t(uint16_t(Sat16(gain))) << (16 * i);
        alpha |= uint64_t(uint16_t(Sat16(weight))) << (16 * i);
    }
    m_pixelContrast = contrast;
    m_pixelAlpha = alpha;
}

// The same arithmetic as SMix::Mix with the lane values passed in; the two must be changed
// together to give equal results.
uint8_t CRasterMapLayer::MixLane(int source, int destination, int16_t brightness, int16_t contrast, int16_t complement)
{
    const int t = Sat16(Sat16(source + brightness) * 32);
    const int v = (t * contrast) >> 16;
    const int w = ((destination * 32) * complement) >> 16;
    return SMix::Clamp(v + w);
}

// ---- Drawing ------------------------------------------------------------------------------------

CGisError* CRasterMapLayer::DrawToBitmap(CPlainMap* map, CVectorTransformer* transformer, CVectorRenderer* renderer)
{
    CRasterBase* raster = m_rasterLayer ? m_rasterLayer->GetRaster() : nullptr;
    if (!raster) return nullptr;
    return raster->DrawBitMap(map, this, transformer, renderer);
}

// ---- XML ---------------------------------------------------------------------------------------

void CRasterMapLayer::AppendAdjustmentParamsXML(_tagXMLNode* node) const
{
    if (!node) return;
    // The packed words are written as they are, so loading gives the same lanes without rounding
    // through the double values. The PrepareAlphaLanes words are not saved.
    node->AppendChildHex64(u"Brightness", int64_t(m_brightness));
    node->AppendChildHex64(u"ContrastAlpha", int64_t(m_contrastAlpha));
    node->AppendChildHex64(u"ComplementAlpha", int64_t(m_complementAlpha));
    node->AppendChildHex64(u"TransparentColor", int64_t(m_transparentColor));
    node->AppendChildHex(u"TransparencyType", m_transparencyType);
}

void CRasterMapLayer::LoadAdjustmentParamsXML(_tagXMLNode* node)
{
    if (!node) return;
    const auto word = [node](const char16_t* name) {
        const QString* v = node->GetChildValue(QStringView(name));
        // An absent element gives 0, not the value that Init had set.
        return v ? uint64_t(XmlParseInt64(v->trimmed(), 0)) : uint64_t(0);
    };
    m_brightness = word(u"Brightness");
    m_contrastAlpha = word(u"ContrastAlpha");
    m_complementAlpha = word(u"ComplementAlpha");
    m_transparentColor = word(u"TransparentColor");
    m_transparencyType = uint32_t(word(u"TransparencyType"));
}

void CRasterMapLayer::AppendXML(_tagXMLNode* layerNode, SGisFrameXMLParams*) const
{
    AppendAdjustmentParamsXML(layerNode);
    layerNode->AppendChildBool(u"CacheOnOpen", m_cacheOnOpen);
}

bool CRasterMapLayer::ImportFromXML(_tagXMLNode* layerNode, SGisFrameXMLParams* params)
{
    // The base import comes first, because m_layer is examined below.
    if (!layerNode || !CMapLayer::ImportFromXML(layerNode, params)) return false;
    LoadAdjustmentParamsXML(layerNode);
    layerNode->LoadChildValueBool(u"CacheOnOpen", m_cacheOnOpen);
    if (!m_layer || m_layer->GetType() != CGeoLayer::TYPE_RASTER) return false;
    m_rasterLayer = dynamic_cast<CRasterGeoLayer*>(m_layer);
    if (!m_rasterLayer) return false;
    if (m_cacheOnOpen)
        if (CRasterBase* raster = m_rasterLayer->GetRaster()) raster->TryPutToWindowsCache();
    return true;
}

// ---- Painters -------------------------------------------------------------------------------------

#define VELTA_RGB_FAMILY(NAME, BYTES, B, G, R)                                                                \
    void CRasterMapLayer::DrawLine##NAME(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)             \
    {                                                                                                         \
        Run<PLAIN>(l, d, [s](int64_t i, int& b, int& g, int& r) {                                             \
            const uint8_t* p = s + BYTES * i;                                                                 \
            b = p[B], g = p[G], r = p[R];                                                                     \
        });                                                                                                   \
    }                                                                                                         \
    void CRasterMapLayer::DrawLine##NAME##TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d) \
    {                                                                                                         \
        Run<KEY>(l, d, [s](int64_t i, int& b, int& g, int& r) {                                               \
            const uint8_t* p = s + BYTES * i;                                                                 \
            b = p[B], g = p[G], r = p[R];                                                                     \
        });                                                                                                   \
    }                                                                                                         \
    void CRasterMapLayer::DrawLine##NAME##TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d) \
    {                                                                                                         \
        Run<RANGE>(l, d, [s](int64_t i, int& b, int& g, int& r) {                                             \
            const uint8_t* p = s + BYTES * i;                                                                 \
            b = p[B], g = p[G], r = p[R];                                                                     \
        });                                                                                                   \
    }

// The arguments are the bytes per pixel and the offsets of blue, green and red in a pixel: RGB24
// has red first, so blue is at 2. Each use defines a plain, a key and a range painter.
VELTA_RGB_FAMILY(RGB24, 3, 2, 1, 0)
VELTA_RGB_FAMILY(BGR24, 3, 0, 1, 2)
VELTA_RGB_FAMILY(RGB32, 4, 2, 1, 0)
#undef VELTA_RGB_FAMILY

void CRasterMapLayer::DrawLineGrayscale8(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    Run<PLAIN>(l, d, [s](int64_t i, int& b, int& g, int& r) { Gray8(s, i, b, g, r); });
}

void CRasterMapLayer::DrawLineGrayscale8TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    Run<KEY>(l, d, [s](int64_t i, int& b, int& g, int& r) { Gray8(s, i, b, g, r); });
}

void CRasterMapLayer::DrawLineGrayscale8TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    Run<RANGE>(l, d, [s](int64_t i, int& b, int& g, int& r) { Gray8(s, i, b, g, r); });
}

namespace {
// The transparency tests look at the palette colour, not the index. Without a palette the row
// stays as it was; the palette needs an entry for the highest index in the row.
template <int Mode>
void RunIndexed(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    const uint32_t* palette = l->m_pPalette;
    if (!palette) return;
    Run<Mode>(l, d, [s, palette](int64_t i, int& b, int& g, int& r) {
        const uint32_t c = palette[s[i]];
        b = int(c & 0xFF), g = int((c >> 8) & 0xFF), r = int((c >> 16) & 0xFF);
    });
}
}  // namespace

void CRasterMapLayer::DrawLineIndexed8(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d) { RunIndexed<PLAIN>(l, s, d); }
void CRasterMapLayer::DrawLineIndexed8TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    RunIndexed<KEY>(l, s, d);
}
void CRasterMapLayer::DrawLineIndexed8TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    RunIndexed<RANGE>(l, s, d);
}

void CRasterMapLayer::DrawLineBW1(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d) { RunBW1<PLAIN>(l, s, d); }
void CRasterMapLayer::DrawLineBW1TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d) { RunBW1<KEY>(l, s, d); }

void CRasterMapLayer::DrawLineABGR32(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d) { RunAlpha<PLAIN>(l, s, d); }
void CRasterMapLayer::DrawLineABGR32TranspColor(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    RunAlpha<KEY>(l, s, d);
}
void CRasterMapLayer::DrawLineABGR32TranspRange(const CRasterMapLayer* l, const uint8_t* s, uint32_t* d)
{
    RunAlpha<RANGE>(l, s, d);
}

void CRasterMapLayer::ProcessPixelBGR(const CRasterMapLayer* l, uint32_t c, uint32_t* d)
{
    SMix(l).Paint(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), d);
}

void CRasterMapLayer::ProcessPixelBGRTranspColor(const CRasterMapLayer* l, uint32_t c, uint32_t* d)
{
    const SMix m(l);
    const int b = int(c & 0xFF), g = int((c >> 8) & 0xFF), r = int((c >> 16) & 0xFF);
    if (!m.IsKey(b, g, r)) m.Paint(b, g, r, d);
}

void CRasterMapLayer::ProcessPixelBGRTranspRange(const CRasterMapLayer* l, uint32_t c, uint32_t* d)
{
    const SMix m(l);
    const int b = int(c & 0xFF), g = int((c >> 8) & 0xFF), r = int((c >> 16) & 0xFF);
    if (!m.OutOfRange(b, g, r)) m.Paint(b, g, r, d);
}

void CRasterMapLayer::ProcessPixelABGR(const CRasterMapLayer* l, uint32_t c, uint32_t* d)
{
    const SMix m(l);
    const int b = int(c & 0xFF), g = int((c >> 8) & 0xFF), r = int((c >> 16) & 0xFF);
    // Unlike the line painters, this one picks the test at run time. Read as signed, a type of
    // 0x80000000 or above is negative and tests nothing; 2 and up mean the range test.
    const int type = int32_t(l->m_transparencyType);
    if (type == 1 && m.IsKey(b, g, r)) return;
    if (type >= 2 && m.OutOfRange(b, g, r)) return;
    m.PaintAlpha(b, g, r, int(c >> 24), d);
}

// The table is indexed by transparency: 0 plain, 1 key, 2 range. An unknown colour model gives
// null, which the caller must test for.
const CRasterMapLayer::LinePainter* CRasterMapLayer::GetLinePainters(int colorModel)
{
    // Bilevel rows have no range painter of their own; index 2 uses the key painter.
    static const LinePainter bw1[3] = {&DrawLineBW1, &DrawLineBW1TranspColor, &DrawLineBW1TranspColor};
    static const LinePainter gray8[3] = {&DrawLineGrayscale8, &DrawLineGrayscale8TranspColor,
                                         &DrawLineGrayscale8TranspRange};
    static const LinePainter rgb24[3] = {&DrawLineRGB24, &DrawLineRGB24TranspColor, &DrawLineRGB24TranspRange};
    static const LinePainter rgb32[3] = {&DrawLineRGB32, &DrawLineRGB32TranspColor, &DrawLineRGB32TranspRange};
    static const LinePainter bgr24[3] = {&DrawLineBGR24, &DrawLineBGR24TranspColor, &DrawLineBGR24TranspRange};
    static const LinePainter index8[3] = {&DrawLineIndexed8, &DrawLineIndexed8TranspColor,
                                          &DrawLineIndexed8TranspRange};
    static const LinePainter abgr32[3] = {&DrawLineABGR32, &DrawLineABGR32TranspColor, &DrawLineABGR32TranspRange};
    switch (colorModel) {
    case CRasterBase::CM_BW1: return bw1;
    case CRasterBase::CM_GRAY8: return gray8;
    case CRasterBase::CM_RGB24: return rgb24;
    case CRasterBase::CM_RGB32: return rgb32;
    case CRasterBase::CM_BGR24: return bgr24;
    case CRasterBase::CM_INDEX8: return index8;
    case CRasterBase::CM_ABGR32: return abgr32;
    default: return nullptr;
    }
}

CRasterMapLayer::PixelPainter CRasterMapLayer::GetPixelPainter(int colorModel, int index)
{
    // The index is ignored here because ProcessPixelABGR reads the transparency type itself.
    if (colorModel == CRasterBase::CM_ABGR32) return &ProcessPixelABGR;
    static const PixelPainter bgr[3] = {&ProcessPixelBGR, &ProcessPixelBGRTranspColor, &ProcessPixelBGRTranspRange};
    // Out-of-range indices are clamped: -1 gives the plain painter and 5 the range painter.
    return bgr[std::clamp(index, 0, 2)];
}
