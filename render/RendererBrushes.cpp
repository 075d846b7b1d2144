// The brush caches shared by all QPainter renderers, the hatch tiles, the shared pattern image
// (a resource) and the checkerboard of highlighted objects.
#include "render/VectorRendererGDIPlus.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "render/styles/StyleCatalogElement.h"

#include <QPainter>
#include <list>

namespace {

// Brushes are looked up by two colours and a third key; on a miss the getter paints a small tile,
// wraps it in a QBrush and stores it. Three process-wide lists back the hatch, pattern and texture
// getters, and their size limits are read from the settings at the time of an insert. The getters
// hand out QBrush copies, which Qt shares implicitly, so a brush in use survives the eviction of
// its entry. The checkerboard has no key and is built once.
struct SCachedBrush {
    uint32_t k1, k2;
    uintptr_t k3;
    QBrush brush;
};

// A most-recently-used list; it holds up to its limit plus one brushes (the node put into an
// empty list is not counted).
class CBrushCache {
public:
    // A hit moves to the front, which leaves the longest unused brush at the back for Add to drop.
    // The pointer refers into the list node and is good until that node is evicted or the list is
    // cleared, so callers copy the brush at once.
    const QBrush* Find(uint32_t k1, uint32_t k2, uintptr_t k3)
    {
        for (auto it = m_list.begin(); it != m_list.end(); ++it) {
            if (it->k1 == k1 && it->k2 == k2 && it->k3 == k3) {
                m_list.splice(m_list.begin(), m_list, it);
                return &m_list.front().brush;
            }
        }
        return nullptr;
    }
    // Does not look for an equal key: Find must have missed first, or two entries would share one
    // key.
    const QBrush* Add(uint32_t k1, uint32_t k2, uintptr_t k3, QBrush brush, uint64_t limit)
    {
        const bool wasEmpty = m_list.empty();
        m_list.push_front(SCachedBrush{k1, k2, k3, std::move(brush)});
        if (!wasEmpty) ++m_count;
        // With a limit of 10 the eleventh brush brings the count to 10 and stays; the twelfth
        // makes it 11 and one goes from the back. The size test keeps the new brush itself, even
        // with a limit of 0. A limit lowered between calls makes several go at once.
        while (m_count > limit && m_list.size() > 1) {
            m_list.pop_back();
            --m_count;
        }
        return &m_list.front().brush;
    }
    void Clear()
    {
        m_list.clear();
        m_count = 0;
    }
    size_t Size() const { return m_list.size(); }

private:
    std::list<SCachedBrush> m_list;
    uint64_t m_count = 0;
};

CBrushCache& HatchCache()
{
    static CBrushCache c;
    return c;
}
CBrushCache& PatternCache()
{
    static CBrushCache c;
    return c;
}
CBrushCache& TextureCache()
{
    static CBrushCache c;
    return c;
}

uint64_t Limit(uint64_t CGisSettings::*member, uint64_t fallback)
{
    CGisMain* gis = CGisMain::GetGisMain();
    CGisSettings* s = gis ? gis->GetSettings() : nullptr;
    return s ? s->*member : fallback;
}

// Holds each value from 0 to 63 once, so a test against a threshold t sets exactly t of the 64
// pixels, spread over the tile.
const int c_bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Foreground bit of hatch style s at (x, y) of its 8 x 8 tile.
bool HatchBit(uint32_t s, int x, int y)
{
    static const int percents[12] = {5, 10, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90};
    switch (s) {
    case 0: return y == 0;
    case 1: return x == 0;
    case 2: return x == y;
    case 3: return x + y == 7;
    case 4: return x == 0 || y == 0;
    case 5: return x == y || x + y == 7;
    case 18: return (x - y + 8) % 4 == 0;
    // x - y goes down to -7 and % keeps the sign, hence the + 8: at (0, 1) the sum is 7 and the
    // pixel stays clear, where -1 < 2 would have set it.
    case 19: return (x + y) % 4 == 3;
    case 20: return (x - y + 8) % 8 < 2;
    case 21: return (x + y) % 8 > 5;
    case 22: return y % 4 == 0;
    case 23: return x % 4 == 0;
    case 24: return y % 2 == 0;
    case 25: return x % 2 == 0;
    case 26: return y == 0 || y == 1;
    case 27: return x == 0 || x == 1;
    case 28: return (x - y + 8) % 8 < 3;
    case 29: return (x + y) % 8 > 4;
    case 30: return y == 0 && x < 4;
    case 31: return x == 0 && y < 4;
    case 32: return (y == 0 && x < 4) || (y == 4 && x >= 4);
    case 33: return (x == 0 && y < 4) || (x == 4 && y >= 4);
    case 34: return (x * 5 + y * 3) % 11 == 0;
    case 35: return (x * 3 + y * 7) % 9 < 2;
    case 36: return y == (x < 4 ? x : 7 - x);
    case 37: return y == (x < 2 ? 1 : x < 4 ? 2 : x < 6 ? 1 : 0);
    case 38: return (x + y) % 8 == 7 || (y >= 4 && x == 7 - (y - 4));
    case 39: return y == 0 || y == 4 || (y < 4 ? x == 0 : x == 4);
    case 40: return (y < 4) ? (x % 4 == 0) : (y % 4 == 0);
    case 41: return y < 2 || x < 2 || (y < 4 && x < 4);  // plaid
    case 42: return (x == 2 && y == 2) || (x == 3 && y == 3) || (x == 6 && y == 5);
    case 43: return (x % 2 == 0 && y == 0) || (y % 2 == 0 && x == 0);
    case 44: return (x + y) % 4 == 0 && (x - y + 8) % 4 == 0;
    case 45: return y == 0 || (y < 4 && x == 7 - y * 2);
    case 46: return (x + y) % 2 == 0 && (y % 4 < 2);
    case 47: return (x - 3) * (x - 3) + (y - 3) * (y - 3) <= 9 && !((x - 2) * (x - 2) + (y - 2) * (y - 2) <= 1);
    case 48: return x % 4 == 0 || y % 4 == 0;
    case 49: return (x + y) % 2 == 0;
    case 50: return ((x / 4) + (y / 4)) % 2 == 0;  // large checkerboard
    case 51: return std::abs(x - 3) + std::abs(y - 3) == 3;
    case 52: return std::abs(x - 3) + std::abs(y - 3) <= 3;
    default:
        // Styles 6 to 17 are percentage dithers. Style 6 stands for 5 percent: 5 * 64 / 100 gives
        // 3, so 3 pixels are set; style 12 at 50 percent sets 32.
        if (s >= 6 && s <= 17) return c_bayer[y][x] < percents[s - 6] * 64 / 100;
        return y == 0;
    }
}

}  // namespace

QImage CVectorRendererGDIPlus::MakeHatchTile(uint32_t style, uint32_t fg, uint32_t bg)
{
    if (style >= 53) style = 0;
    QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
    // The tile format holds premultiplied pixels and the rows are written raw, so a
    // half-transparent red 0x80FF0000 has to go in as 0x80800000.
    const QRgb f = qPremultiply(fg), b = qPremultiply(bg);
    for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < 8; ++x) row[x] = HatchBit(style, x, y) ? f : b;
    }
    return tile;
}

const QImage& CVectorRendererGDIPlus::GetPatternBitmap()
{
    // Bitmap 10101: 16 black-and-white tiles of 32 x 32 per row.
    static const QImage bitmap = [] {
        QImage img = QImage(QStringLiteral(":/render/pattern10101.png")).convertToFormat(QImage::Format_ARGB32);
        if (img.isNull()) {
            // A blank sheet of 16 x 11 tiles has room for 176, enough for the highest index 165 at
            // (160, 320). Being white, it turns patterns into plain background.
            img = QImage(512, 352, QImage::Format_ARGB32);
            img.fill(0xFFFFFFFF);
        }
        return img;
    }();
    return bitmap;
}

QBrush CVectorRendererGDIPlus::GetHatchBrush(uint32_t fg, uint32_t bg, uint32_t style)
{
    // Folded before the lookup, so out-of-range styles share the entry of style 0.
    if (style >= 53) style = 0;
    if (const QBrush* b = HatchCache().Find(fg, bg, style)) return *b;
    return *HatchCache().Add(fg, bg, style, QBrush(MakeHatchTile(style, fg, bg)),
                             Limit(&CGisSettings::HatchBrushCacheSize, 10));
}

QBrush CVectorRendererGDIPlus::GetPatternBrush(uint32_t fg, uint32_t bg, uint32_t index)
{
    if (index >= 166) index = 0;
    if (const QBrush* b = PatternCache().Find(fg, bg, index)) return *b;
    // Index 20 is column 4 of row 1 and comes from (128, 32). copy() gives a separate image, so
    // the recolouring leaves the shared sheet as it is.
    QImage tile = GetPatternBitmap().copy(int(index % 16) * 32, int(index / 16) * 32, 32, 32);
    for (int y = 0; y < 32; ++y) {
        auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < 32; ++x) row[x] = row[x] == 0xFF000000 ? fg : row[x] == 0xFFFFFFFF ? bg : row[x];
    }
    return *PatternCache().Add(fg, bg, index, QBrush(tile), Limit(&CGisSettings::MapinfoBrushCacheSize, 50));
}

QBrush CVectorRendererGDIPlus::GetTextureBrush(uint32_t fg, uint32_t bg, const CStyleCatalogElementFill* fill)
{
    const QImage* source = fill && fill->m_image ? &fill->m_image->m_image : nullptr;
    if (!source || source->isNull()) return QBrush();
    // The image's address stands for its content, so an entry has meaning only as long as that
    // image exists.
    const uintptr_t key = reinterpret_cast<uintptr_t>(fill->m_image.get());
    if (const QBrush* b = TextureCache().Find(fg, bg, key)) return *b;
    QImage tile = source->convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < tile.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < tile.width(); ++x) {
            // The else matters: a pixel just turned into fg is not tested against the second key
            // colour.
            if (row[x] == fill->m_keyColor1) row[x] = fg;
            else if (row[x] == fill->m_keyColor2) row[x] = bg;
        }
    }
    return *TextureCache().Add(fg, bg, key, QBrush(tile), Limit(&CGisSettings::StyleBrushCacheSize, 256));
}

QBrush CVectorRendererGDIPlus::GetCheckerboardBrush()
{
    static const QBrush brush = [] {
        QImage tile(4, 4, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                tile.setPixel(x, y, ((x / 2 + y / 2) % 2) ? 0xFFFFFFFF : 0xFF000000);
        return QBrush(tile);
    }();
    return brush;
}

void CVectorRendererGDIPlus::ClearAnyCache()
{
    // Hatch and pattern brushes follow entirely from their keys and the fixed sheet, so they stay
    // valid; texture brushes depend on images held elsewhere.
    TextureCache().Clear();
}

void CVectorRendererGDIPlus::ClearSharedCaches()
{
    TextureCache().Clear();
}
