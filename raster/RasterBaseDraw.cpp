// Drawing a raster into the renderer's target: the fast path over whole runs of block rows,
// the linear path through one device-to-pixel affine and the reprojecting path pixel by pixel.
// Every path samples a device pixel at its centre and takes the source pixel under it.
#include "raster/RasterBase.h"

#include "core/settings/MapSettings.h"
#include "foundation/base/GrowBuffer.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/PlainMap.h"
#include "mapview/RasterMapLayer.h"
#include "model/geometry/Point2D.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"
#include "render/VectorRendererGDIPlus.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// The scale of 32.32 fixed point: the whole source pixel sits in the high 32 bits and its fraction
// in the low 32. Position 2.5 becomes 0x280000000, and a shift right by 32 gives 2 back.
constexpr double kTwo32 = 4294967296.0;
constexpr int kMaxRun = 100001;

struct SWorld {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    bool IsIdentity() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
    void ToDevice(double sx, double sy, double& x, double& y) const
    {
        x = m11 * sx + m21 * sy + dx;
        y = m12 * sx + m22 * sy + dy;
    }
    // Device to screen; false when the transform cannot be inverted.
    bool ToScreen(double x, double y, double& sx, double& sy) const
    {
        const double det = m11 * m22 - m12 * m21;
        if (det == 0 || !std::isfinite(det)) return false;
        sx = (m22 * x - m21 * y + m21 * dy - m22 * dx) / det;
        sy = (-m12 * x + m11 * y + m12 * dx - m11 * dy) / det;
        return true;
    }
};

// floor() into an int, with values outside the int range pushed outside any raster.
inline int64_t FloorToInt(double v)
{
    if (!(v > -1e15 && v < 1e15)) return v > 0 ? INT64_MAX / 4 : INT64_MIN / 4;
    // Rounding down and not toward zero matters left of the raster: -0.3 becomes -1, which is
    // outside, where a plain cast would give column 0.
    return int64_t(std::floor(v));
}

}  // namespace

// Prepares the shared drawing state, finds the device box the raster can touch and then picks one
// of three paths by how device pixels relate to source pixels. Nothing to draw is not an error and
// returns null, as a finished draw does; the only error passed on is OnDraw's.
CGisError* CRasterBase::DrawBitMap(CPlainMap* map, CRasterMapLayer* layer, CVectorTransformer* transformer,
                                   CVectorRenderer* renderer)
{
    m_lastDrawPath = DRAW_NONE;
    // 1. Nothing to draw from or into.
    if (m_formatCode == FORMAT_NONE || !layer || !transformer || !renderer) return nullptr;
    uint8_t* bits = renderer->GetTargetBuffer();
    const STargetFormat target = renderer->DescribeTargetFormat();
    if (!bits || target.m_width <= 0 || target.m_height <= 0 || target.m_bitsPerPixel != 32) return nullptr;
    const int W = target.m_width, H = target.m_height;
    const int stride = target.m_bytesPerLine / 4;

    // 2. The drawing context.
    m_pTransformer = transformer;
    m_pMap = map;
    m_pMapLayer = layer;
    m_targetWidth = W;
    m_targetHeight = H;
    m_targetStride = stride;
    m_pTargetBits = reinterpret_cast<uint32_t*>(bits);
    const CMapSettings* settings = map ? map->GetMapSettings() : nullptr;
    if (settings) m_outsideColor = (settings->Layout ? settings->LayoutBackgroundColor : settings->BackgroundColor) & 0xFFFFFF;
    // The palette the painters index: a full table for 8-bit indices, two colours for bilevel.
    std::array<uint32_t, 256> palette{};
    layer->m_pPalette = nullptr;
    if (m_colorModel == CM_INDEX8) {
        // Indices past the end of a short palette show the outside colour, so a painter can look
        // up any byte without a range test.
        palette.fill(m_outsideColor);
        if (m_pPalette) std::copy_n(m_pPalette.get(), std::min(m_paletteCount, 256), palette.begin());
        layer->m_pPalette = palette.data();
    } else if (m_colorModel == CM_BW1) {
        palette[0] = 0xFFFFFF;
        palette[1] = 0;
        if (m_pPalette) std::copy_n(m_pPalette.get(), std::min(m_paletteCount, 2), palette.begin());
        layer->m_pPalette = palette.data();
    } else if (m_pPalette && m_paletteCount >= 256) {
        layer->m_pPalette = m_pPalette.get();
    }
    layer->m_rangeMask = layer->m_transparencyType == 3 ? 0xFF : 0;
    const int painterIndex = CRasterMapLayer::PainterIndex(layer->m_transparencyType);

    // 3. Clip rectangles and the world transform.
    SWorld world;
    std::vector<RECT> clips;
    if (auto* gdi = dynamic_cast<CVectorRendererGDIPlus*>(renderer)) {
        CGrowBuffer buffer(4096, 4096);
        float m[6] = {1, 0, 0, 1, 0, 0};
        const int n = gdi->GetClipRegionRects(&buffer, m);
        world = SWorld{m[0], m[1], m[2], m[3], m[4], m[5]};
        // The rectangles come as x, y, width and height and are stored as left, top, right and
        // bottom: {10, 20, 30, 40} becomes {10, 20, 40, 60}. With no rectangles the loops below
        // paint nothing.
        const auto* r = reinterpret_cast<const int32_t*>(buffer.GetBuffer());
        for (int i = 0; i < n && r; ++i)
            clips.push_back(RECT{r[4 * i], r[4 * i + 1], r[4 * i] + r[4 * i + 2], r[4 * i + 1] + r[4 * i + 3]});
    } else {
        clips.push_back(RECT{0, 0, W, H});
    }

    // 4. The fast path: north up, square pixels, the map's own system, identity world transform.
    const bool sameSystem = settings && m_pLayer && settings->MapProjection == m_pLayer->m_projection;
    // One step has to serve both axes in FastDraw, and a run has to stay on one source row, so the
    // scales must be equal and the cross terms negligible.
    const bool squareNorthUp = m_ax != 0 && m_by != 0 && std::fabs(m_ax - m_by) <= 1e-10 &&
                               std::fabs(m_bx / m_ax) <= 1e-10 && std::fabs(m_ay / m_by) <= 1e-10;
    const bool linear = transformer->IsTransformationLinear();
    const bool fastAllowed = HasLineHook() && sameSystem && squareNorthUp && world.IsIdentity() && linear;

    // 6. The device box of the raster's four corners.
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    {
        const double px[4] = {0, 0, double(m_width), double(m_width)};
        const double py[4] = {-double(m_height), 0, 0, -double(m_height)};
        bool finite = true;
        for (int i = 0; i < 4; ++i) {
            const CVectorPoint p{m_ax * px[i] + m_bx * py[i] + m_cx, m_ay * px[i] + m_by * py[i] + m_cy};
            C2DPoint s;
            transformer->MapToScreenD(&p, &s);
            double x, y;
            world.ToDevice(s.x, s.y, x, y);
            if (!std::isfinite(x) || !std::isfinite(y)) finite = false;
            if (i == 0 || x < minX) minX = x;
            if (i == 0 || y < minY) minY = y;
            if (i == 0 || x > maxX) maxX = x;
            if (i == 0 || y > maxY) maxY = y;
        }
        // A reprojected raster whose corners leave the projection's domain: the whole target.
        if (!finite) minX = minY = 0, maxX = W, maxY = H;
    }
    const auto toInt = [](double v) { return v < -1e9 ? -1000000000 : v > 1e9 ? 1000000000 : int(std::trunc(v)); };
    // One pixel of margin on each side covers the truncation: 10.7 to 20.2 becomes 9 to 21, right
    // edge exclusive. The box is then cut to the target, which keeps the writes of every path
    // inside the buffer.
    RECT box{std::max(toInt(minX - 1), 0), std::max(toInt(minY - 1), 0), std::min(toInt(maxX + 1), W),
             std::min(toInt(maxY + 1), H)};
    if (box.left >= box.right || box.top >= box.bottom) return nullptr;

    // 7. The reader's file for the draw.
    if (CGisError* e = OnDraw()) return e;

    // 8. Painters.
    const CRasterMapLayer::LinePainter* painters = CRasterMapLayer::GetLinePainters(m_colorModel);
    if (m_colorModel == CM_ABGR32) layer->PrepareAlphaLanes();
    const double v = transformer->GetZoom();
    const double viewX = transformer->GetViewX(), viewY = transformer->GetViewY();

    const auto clipOf = [&box](const RECT& c) {
        return RECT{std::max(c.left, box.left), std::max(c.top, box.top), std::min(c.right, box.right),
                    std::min(c.bottom, box.bottom)};
    };

    if (fastAllowed && painters && v > 0) {
        // 9. Fast path.
        m_lastDrawPath = DRAW_FAST;
        m_pLinePainters = painters;
        // m_ix1 is source pixels per map unit and the zoom device pixels per map unit, so the
        // quotient is source pixels per device pixel: 0.5 / 0.25 = 2 skips every other source
        // pixel.
        m_srcPerDevice = m_ix1 / v;
        m_srcColumn0 = viewX * m_ix1 + m_ix3;
        // Square pixels let m_ix1 stand for the row scale too; the sign turns upward map y into
        // downward rows.
        m_srcRow0 = -(viewY * m_ix1) - m_iy3;
        // A raster 1000 wide in blocks of 256 leaves 1000 % 256 = 232 columns for the last one; a
        // remainder of 0 means that the last block is full.
        const uint32_t rest = m_blockWidth ? m_width % m_blockWidth : 0;
        m_lastBlockColumnWidth = int(rest ? rest : m_blockWidth);
        for (const RECT& c : clips) {
            RECT r = clipOf(c);
            if (r.left < r.right && r.top < r.bottom) FastDraw(&r);
        }
    } else {
        // 10. Per-pixel paths.
        const CRasterMapLayer::PixelPainter paint = CRasterMapLayer::GetPixelPainter(m_colorModel, painterIndex);
        // A one-pixel memory shared by all rows and clips: when the raster is enlarged,
        // neighbouring device pixels fall on the same source pixel, and GetPixelColor runs once
        // for them. The starting values stand for no pixel read yet.
        int64_t lastX = INT_MAX, lastY = INT_MAX;
        uint32_t lastColour = m_outsideColor;
        const auto put = [&](int64_t col, int64_t row, uint32_t* d) {
            // Outside the raster the painter is not called, so the target keeps what it showed.
            if (col < 0 || row < 0 || col >= int64_t(m_width) || row >= int64_t(m_height)) return;
            if (col != lastX || row != lastY) {
                lastColour = GetPixelColor(int(col), int(row));
                lastX = col;
                lastY = row;
            }
            paint(layer, lastColour, d);
        };
        // The source position (column, row) of a device point, through the transformer.
        const auto sourceOf = [&](double x, double y, double& col, double& row) -> bool {
            double sx, sy;
            if (!world.ToScreen(x, y, sx, sy)) return false;
            const C2DPoint s{sx, sy};
            CVectorPoint p;
            transformer->ScreenToMapD(&s, &p);
            col = m_ix1 * p.x + m_ix2 * p.y + m_ix3;
            row = -(m_iy1 * p.x + m_iy2 * p.y + m_iy3);
            return std::isfinite(col) && std::isfinite(row);
        };
        m_lastDrawPath = linear ? DRAW_LINEAR : DRAW_REPROJECT;
        if (linear) {
            // One affine from device pixel centres to source positions.
            double c0, r0, c1, r1, c2, r2;
            if (sourceOf(0.5, 0.5, c0, r0) && sourceOf(1.5, 0.5, c1, r1) && sourceOf(0.5, 1.5, c2, r2)) {
                // Source steps for one device pixel to the right and one down. With c0 = 10.25 and
                // c1 = 10.75, cx is 0.5 and device x 4 in row 0 reads 12.25, column 12.
                const double cx = c1 - c0, rx = r1 - r0, cy = c2 - c0, ry = r2 - r0;
                for (const RECT& c : clips) {
                    const RECT r = clipOf(c);
                    for (int y = r.top; y < r.bottom; ++y) {
                        uint32_t* d = m_pTargetBits + int64_t(y) * stride;
                        const double rowC = c0 + cy * y, rowR = r0 + ry * y;
                        for (int x = r.left; x < r.right; ++x)
                            put(FloorToInt(rowC + cx * x), FloorToInt(rowR + rx * x), d + x);
                    }
                }
            }
        } else {
            for (const RECT& c : clips) {
                const RECT r = clipOf(c);
                for (int y = r.top; y < r.bottom; ++y) {
                    uint32_t* d = m_pTargetBits + int64_t(y) * stride;
                    for (int x = r.left; x < r.right; ++x) {
                        double col, row;
                        if (sourceOf(x + 0.5, y + 0.5, col, row)) put(FloorToInt(col), FloorToInt(row), d + x);
                    }
                }
            }
        }
    }

    // 11. Done with the file.
    OffDraw();
    if (IsTempFileOpen()) CloseTempFile();
    m_pTargetBits = nullptr;
    layer->m_pPalette = nullptr;
    return nullptr;
}

// Walks each device row as runs that stay in one block column, so the line painter gets one
// pointer and a fixed-point start for a whole run. Relies on the context DrawBitMap set and on a
// rectangle already cut to the target.
void CRasterBase::FastDraw(RECT* rect)
{
    auto* layer = m_pMapLayer;
    const auto* painters = static_cast<const CRasterMapLayer::LinePainter*>(m_pLinePainters);
    if (!layer || !painters || !rect || m_blockWidth == 0 || m_blocksAcross == 0) return;
    const CRasterMapLayer::LinePainter paint = painters[CRasterMapLayer::PainterIndex(layer->m_transparencyType)];
    const double s = m_srcPerDevice;
    if (!(s > 0) || !std::isfinite(s)) return;
    const int stride = m_targetStride;
    int left = rect->left, top = rect->top;
    const int right = rect->right, bottom = rect->bottom;

    // The source position of a device pixel's centre.
    const auto column = [&](int x) { return m_srcColumn0 + s * (x + 0.5); };
    const auto row = [&](int y) { return m_srcRow0 + s * (y + 0.5); };
    if (column(left) >= m_width || row(top) >= m_height || column(right - 1) < 0 || row(bottom - 1) < 0) return;
    // The first device column and row whose centres lie on the raster.
    if (column(left) < 0) {
        // Solves column(x) = 0 for x; the two loops then correct a result that rounding put off by
        // a pixel. With m_srcColumn0 = -3 and s = 2 the answer is 1, whose centre lies at column
        // 0.
        left = std::max(left, int(std::ceil((-m_srcColumn0) / s - 0.5)));
        while (left < right && column(left) < 0) ++left;
        while (left > rect->left && column(left - 1) >= 0) --left;
    }
    if (row(top) < 0) {
        top = std::max(top, int(std::ceil((-m_srcRow0) / s - 0.5)));
        while (top < bottom && row(top) < 0) ++top;
        while (top > rect->top && row(top - 1) >= 0) --top;
    }
    if (left >= right || top >= bottom) return;

    // 1.5 source pixels per device pixel become 0x180000000. A step of 0 would divide by zero in
    // the run length, hence the minimum of 1.
    int64_t step = int64_t(s * kTwo32);
    if (step < 1) step = 1;
    layer->SetStep(step);
    // The row position in 32.32 fixed point; runs end where a block column or the raster ends.
    const double startColumn = column(left);
    if (!(startColumn < 9e9)) return;
    const int64_t start = int64_t(startColumn * kTwo32);
    const int64_t rasterEnd = int64_t(m_width) << 32;
    const int64_t blockSpan = int64_t(m_blockWidth) << 32;
    for (int y = top; y < bottom; ++y) {
        const double sy = row(y);
        if (sy >= m_height) break;
        const int srcRow = int(sy);
        uint32_t* d = m_pTargetBits + int64_t(y) * stride + left;
        int64_t pos = start;
        int x = left;
        while (x < right && pos < rasterEnd) {
            const int64_t c = (pos >> 32) / m_blockWidth;
            const int64_t blockStart = c * blockSpan;
            // The last block column ends at the raster's width, not at its own, which keeps a
            // tile's padding off the screen.
            const int64_t end = std::min(blockStart + blockSpan, rasterEnd);
            // Pixels of this block column: those whose position is still before its end.
            const int64_t n = (end - pos + step - 1) / step;
            // With a step of 1.5 and blocks 4 wide, a run from position 0 takes 3 pixels, at 0,
            // 1.5 and 3; the next one, 4.5, belongs to the next block. A run longer than kMaxRun
            // goes on in the next turn.
            const int run = int(std::min<int64_t>({n, int64_t(right - x), int64_t(kMaxRun)}));
            if (run <= 0) break;
            // Asks for the block row's first pixel and not for the run's; the painter gets the
            // rest of the offset through SetStart. At position 260.5 in blocks of 256 that is 4.5.
            POINT at{LONG(c * m_blockWidth), LONG(srcRow)};
            if (const BYTE* line = GetLinePointer(&at)) {
                layer->SetStart(pos - blockStart);
                layer->m_pixelCount = run;
                paint(layer, line, d);
            }
            // Advances even when no line came, so a missing block leaves a gap in the picture and
            // does not shift the pixels after it.
            d += run;
            x += run;
            pos += step * run;
        }
    }
}
