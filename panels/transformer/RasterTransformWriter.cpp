/*
 * Renders a referenced raster into a 24-bit BMP, with a world file beside it and, when a
 * projection is set, a ".xref" file. Write builds its own transform from the raster's settings,
 * and the pixel size and extent taken from it fix the output grid. Each output pixel is then
 * mapped back to the source, coloured through the display painter and averaged over its samples.
 * Rows go out bottom-up in strips, which worker threads may fill but only the calling thread
 * writes. Errors come back as CGisError pointers, with null for success.
 */
#include "panels/transformer/RasterTransformWriter.h"

#include "core/GisMain.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/RasterMapLayer.h"
#include "raster/RasterBase.h"

#include <QSaveFile>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using SRaster = CRasterTransformer::SRaster;

// Gives the shortest text that reads back as the same double, with a point as decimal separator
// whatever the locale. The longest double fits easily in 64 characters, so the result code is not
// looked at.
std::string Num(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Writes the low byte first, whatever the host's byte order, and drops the bits above 16. Put32
// relies on this when it passes its whole value for the lower half.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The source's pixels: decoded once when they fit the limit, else through the reader's hook.
class CSource {
public:
    // OnDraw has to succeed before pixels are read, and m_drawing records that so the destructor
    // calls OffDraw only for a matching OnDraw.
    CGisError* Open(CGisMain* gis, const QString& path, int64_t limit)
    {
        if (CGisError* e = CRasterTransformer::OpenSourceRaster(gis, path, m_layer, &m_raster)) return e;
        m_w = m_raster->GetXSize();
        m_h = m_raster->GetYSize();
        m_raster->SetOutsideColor(0);
        if (CGisError* e = m_raster->OnDraw()) return e;
        m_drawing = true;
        // A decoded pixel takes four bytes, so 1000 x 1000 pixels need a limit of at least
        // 4,000,000. The 64-bit cast keeps the product from wrapping in 32 bits.
        if (int64_t(m_w) * m_h * 4 <= limit) {
            try {
                m_pixels.resize(size_t(m_w) * m_h);
            } catch (const std::bad_alloc&) {
                return CGisError::OutOfMemory();
            }
            for (uint32_t y = 0; y < m_h; ++y) {
                uint32_t* out = m_pixels.data() + size_t(y) * m_w;
                // DecodeRow can give up partway through a row, so the fallback refills the whole
                // row and not just the rest.
                if (!DecodeRow(y, out))
                    for (uint32_t x = 0; x < m_w; ++x) out[x] = m_raster->GetPixelColor(int(x), int(y));
            }
            m_decoded = true;
        }
        return nullptr;
    }
    ~CSource()
    {
        // The destructor body runs before the members are destroyed, so OffDraw comes while
        // m_layer still exists.
        if (m_drawing) m_raster->OffDraw();
    }
    // 24-bit rows straight from the reader's blocks: the same colours as the pixel hook.
    bool DecodeRow(uint32_t y, uint32_t* out)
    {
        const int model = m_raster->GetColorModel();
        if ((model != CRasterBase::CM_BGR24 && model != CRasterBase::CM_RGB24) || !m_raster->HasLineHook()) return false;
        const uint32_t bw = m_raster->GetBlockWidth();
        if (bw == 0 || m_raster->GetBytesPerPixel() != 3) return false;
        const int r = model == CRasterBase::CM_BGR24 ? 2 : 0, b = 2 - r;
        // Each line pointer is used only up to the end of its block. With a width of 600 and
        // blocks of 256, the runs are 256, 256 and 88 pixels.
        for (uint32_t x0 = 0; x0 < m_w; x0 += bw) {
            POINT p{LONG(x0), LONG(y)};
            const BYTE* row = m_raster->GetLinePointer(&p);
            if (!row) return false;
            const uint32_t n = std::min(bw, m_w - x0);
            // Packs as 0x00RRGGBB: the BGR bytes 10 20 30 (hex) become 0x302010. renderRow takes
            // the channels apart in the same order.
            for (uint32_t i = 0; i < n; ++i, row += 3) out[x0 + i] = uint32_t(row[b]) | uint32_t(row[1]) << 8 | uint32_t(row[r]) << 16;
        }
        return true;
    }
    // Does no range check, so the caller keeps x and y inside the raster. Without a decoded copy
    // this calls into the reader, which restricts it to one thread.
    uint32_t Pixel(uint32_t x, uint32_t y)
    {
        return m_decoded ? m_pixels[size_t(y) * m_w + x] : m_raster->GetPixelColor(int(x), int(y));
    }
    bool Decoded() const { return m_decoded; }
    int ColorModel() const { return m_raster ? m_raster->GetColorModel() : 0; }
    uint32_t Width() const { return m_w; }
    uint32_t Height() const { return m_h; }

private:
    std::unique_ptr<CRasterGeoLayer> m_layer;
    CRasterBase* m_raster = nullptr;
    uint32_t m_w = 0, m_h = 0;
    bool m_drawing = false;
    bool m_decoded = false;
    std::vector<uint32_t> m_pixels;
};

// A copy that maps on its own: the triangles come along.
std::unique_ptr<SRaster> CloneTransform(const SRaster& t)
{
    // Copying a triangulation as a plain SRaster would slice off its derived part, so the dynamic
    // type is tested first.
    if (const auto* tri = dynamic_cast<const CRasterTransformer::SRasterTriangulation*>(&t))
        return std::make_unique<CRasterTransformer::SRasterTriangulation>(*tri);
    return std::make_unique<SRaster>(t);
}

}  // namespace

// Derives the size from the linear part of the affine: 1 takes the side of a square of equal area,
// 2 the shorter and 3 the longer of the two pixel steps. With a = 2, e = -8 and b = d = 0 these
// give 4, 2 and 8.
CGisError* CRasterTransformWriter::PixelSize(const SRaster& r, double& size)
{
    const double a = r.affine[0], b = r.affine[1], d = r.affine[3], e = r.affine[4];
    switch (r.pixelSize) {
    case 0: size = r.PixelSizeUser; break;
    case 1: size = std::sqrt(std::fabs(a * e - b * d)); break;
    case 2: size = std::min(std::hypot(a, d), std::hypot(b, e)); break;
    case 3: size = std::max(std::hypot(a, d), std::hypot(b, e)); break;
    default: size = std::numeric_limits<double>::quiet_NaN(); break;
    }
    // Written as a negated comparison so that NaN fails too, which is how an unknown pixelSize
    // mode ends up as an error.
    if (!(size > 0) || !std::isfinite(size))
        return CGisError::Error(3, u"CRasterTransformWriter, pixel size %s of %s is not a positive number",
                                QString::fromStdString(Num(size)), r.Name);
    return nullptr;
}

// Returns the bounding box in target coordinates. Without cropping it walks all four raster edges,
// because a curved transform can bulge beyond the transformed corners. Raster y runs from 0 down
// to -height, and edge points that do not transform are left out.
CRasterTransformWriter::SExtent CRasterTransformWriter::Extent(SRaster& t, uint32_t width, uint32_t height)
{
    SExtent x;
    // The first point seeds the box; starting from zeros would stretch it to the origin.
    bool any = false;
    auto add = [&](const C2DPoint& p) {
        if (!any) {
            x.minX = x.maxX = p.x;
            x.minY = x.maxY = p.y;
            any = true;
            return;
        }
        x.minX = std::min(x.minX, p.x);
        x.maxX = std::max(x.maxX, p.x);
        x.minY = std::min(x.minY, p.y);
        x.maxY = std::max(x.maxY, p.y);
    };
    if (t.croppingType == 1) {
        for (const CRasterTransformer::SPoint& p : t.Points) add(p.TargetPoint);
    } else if (t.croppingType == 2) {
        add(t.MinPoint);
        add(t.MaxPoint);
    } else {
        C2DPoint p;
        const double W = width, H = height;
        for (uint32_t i = 0; i <= width; ++i) {
            if (t.TransformPoint(i, 0, p)) add(p);
            if (t.TransformPoint(i, -H, p)) add(p);
        }
        for (uint32_t j = 0; j <= height; ++j) {
            if (t.TransformPoint(0, -double(j), p)) add(p);
            if (t.TransformPoint(W, -double(j), p)) add(p);
        }
    }
    return x;
}

// The small tolerance absorbs division noise: a quotient of 3.0000000000000004 gives 3 pixels,
// while 3.2 gives 4. A zero span or NaN gives 1, and the upper clamp keeps the conversion to an
// integer defined.
int64_t CRasterTransformWriter::PixelsAcross(double span, double size)
{
    const double n = std::ceil(span / size - 1e-9);
    if (!(n >= 1)) return 1;
    if (n > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int64_t(n);
}

// A null indicator yields an empty function, which Write tests for before calling. The pointer is
// captured as it is, so the indicator must outlive the returned function.
CRasterTransformWriter::StepFn CRasterTransformWriter::BusyStep(CBusyIndicator* busy)
{
    if (!busy) return {};
    return [busy] { return busy->OperationProgressAuto1(); };
}

CGisError* CRasterTransformWriter::Write(CGisMain* gis, const SRaster& raster, const StepFn& step, SResult* result)
{
    if (!gis) return CGisError::Error(3, u"CRasterTransformWriter, no engine");
    std::unique_ptr<SRaster> t(CRasterTransformer::CreateRasterForTransform(raster));
    if (!t) return CGisError::Error(3, u"CRasterTransformWriter, transform type %d of %s makes no transform",
                                    raster.transformType, raster.Name);
    // Has to come before PixelSize and Extent, which read the transform's affine and map points
    // through it.
    if (CGisError* e = t->InitTransformation()) return e;
    double p = 0;
    if (CGisError* e = PixelSize(*t, p)) return e;

    CSource source;
    if (CGisError* e = source.Open(gis, raster.SourceFilename, raster.memoryLimit2)) return e;
    const uint32_t W = source.Width(), H = source.Height();
    const SExtent ext = Extent(*t, W, H);
    const int64_t outW = PixelsAcross(ext.maxX - ext.minX, p);
    const int64_t outH = PixelsAcross(ext.maxY - ext.minY, p);
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, stored as 16.
    const int64_t rowBytes = (outW * 3 + 3) / 4 * 4;
    const int64_t fileSize = 54 + rowBytes * outH;
    if (fileSize > int64_t(0xFFFFFFFFu))
        return CGisError::Error(3, u"CRasterTransformWriter, %s would be %I64d x %I64d pixels, too large for a BMP",
                                raster.TargetFilename, outW, outH);

    // QSaveFile leaves an existing target untouched until commit, so a cancelled or failed
    // rendering does not replace it.
    QSaveFile bmp(raster.TargetFilename);
    if (!bmp.open(QIODevice::WriteOnly)) return CGisError::Error(104, u"CRasterTransformWriter, cannot write %s", raster.TargetFilename);
    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header. The positive
    // height declares bottom-up rows, which the strip loop below must match.
    Put32(header + 2, uint32_t(fileSize));
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, uint32_t(outW));
    Put32(header + 22, uint32_t(outH));
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    Put32(header + 34, uint32_t(rowBytes * outH));
    if (bmp.write(reinterpret_cast<const char*>(header), 54) != 54) {
        bmp.cancelWriting();
        return CGisError::Error(104, u"CRasterTransformWriter, cannot write %s", raster.TargetFilename);
    }

    // Rows are written bottom-up in strips of at most the first memory limit.
    const int64_t stripRows = std::max<int64_t>(1, std::min<int64_t>(outH, raster.memoryLimit1 / rowBytes));
    // The zero fill also sets the row padding, which renderRow never writes. A strip holds at
    // least one row, even when the memory limit is smaller than that.
    std::vector<uint8_t> strip;
    try {
        strip.assign(size_t(stripRows * rowBytes), 0);
    } catch (const std::bad_alloc&) {
        bmp.cancelWriting();
        return CGisError::OutOfMemory();
    }
    const int k = std::max(1, raster.superSampling);
    const int64_t k2 = int64_t(k) * k;
    const uint32_t bg = raster.BackgroundColor;
    // This local layer only carries the raster's display settings, so that the map layer's own
    // pixel painter can be used here.
    CRasterMapLayer adjust;
    raster.RasterParameters.Clone(&adjust);
    adjust.m_rangeMask = adjust.m_transparencyType == 3 ? 0xFF : 0;
    adjust.PrepareAlphaLanes();
    const CRasterMapLayer::PixelPainter paint =
        CRasterMapLayer::GetPixelPainter(source.ColorModel(), CRasterMapLayer::PainterIndex(adjust.m_transparencyType));
    // Row r counts from the top. Samples sit at the centres of a k x k grid, at 0.25 and 0.75 of
    // the pixel for k = 2. Samples that do not map back, or fall outside the source, count as
    // background.
    auto renderRow = [&](SRaster& map, int64_t r, uint8_t* out) {
        for (int64_t c = 0; c < outW; ++c) {
            int64_t sum[3] = {0, 0, 0};
            for (int j = 0; j < k; ++j) {
                const double Y = ext.maxY - (double(r) + (j + 0.5) / k) * p;
                for (int i = 0; i < k; ++i) {
                    const double X = ext.minX + (double(c) + (i + 0.5) / k) * p;
                    C2DPoint s;
                    uint32_t color = bg;
                    if (map.InverseTransformPoint(X, Y, s)) {
                        // Source y is negative downwards, so y = -2.3 lies in row 2. floor turns
                        // -0.4 into -1, which the range test rejects; truncation would pull it
                        // into column 0.
                        const double fx = std::floor(s.x), fy = std::floor(-s.y);
                        if (fx >= 0 && fy >= 0 && fx < W && fy < H) {
                            // Mixed over the background by the raster's display adjustments.
                            color = 0xFF000000u | bg;
                            paint(&adjust, source.Pixel(uint32_t(fx), uint32_t(fy)), &color);
                        }
                    }
                    sum[0] += (color >> 16) & 0xFF;
                    sum[1] += (color >> 8) & 0xFF;
                    sum[2] += color & 0xFF;
                }
            }
            // Adding half the divisor rounds to nearest: four samples summing to 42 give (42 + 2)
            // / 4 = 11. BMP stores blue, green, red, so red goes last.
            out[3 * c + 2] = uint8_t((sum[0] + k2 / 2) / k2);
            out[3 * c + 1] = uint8_t((sum[1] + k2 / 2) / k2);
            out[3 * c + 0] = uint8_t((sum[2] + k2 / 2) / k2);
        }
    };
    // A decoded source is read-only and is shared by worker threads, each mapping with its own
    // copy of the transform (its search list moves). The reader's hooks and the block cache
    // belong to this thread alone.
    const int threads = source.Decoded() ? int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)) : 1;
    // One copy fewer than there are threads, since worker 0 uses the original transform.
    std::vector<std::unique_ptr<SRaster>> maps;
    for (int i = 1; i < threads; ++i) maps.push_back(CloneTransform(*t));
    // Rows rendered between two rounds of progress calls, and so also how much work can pass
    // before a cancel is noticed.
    constexpr int64_t kChunk = 64;
    // bottom is exclusive. With 100 rows and strips of 40, the strips cover rows 60-99, 20-59 and
    // 0-19.
    for (int64_t bottom = outH; bottom > 0; bottom -= stripRows) {
        const int64_t top = std::max<int64_t>(0, bottom - stripRows);
        // File order within the strip: the lowest row first.
        for (int64_t chunkEnd = bottom; chunkEnd > top; chunkEnd -= kChunk) {
            const int64_t chunkTop = std::max(top, chunkEnd - kChunk);
            auto rowOut = [&](int64_t r) { return strip.data() + size_t((bottom - 1 - r) * rowBytes); };
            if (threads == 1) {
                for (int64_t r = chunkEnd - 1; r >= chunkTop; --r) renderRow(*t, r, rowOut(r));
            } else {
                std::vector<std::thread> pool;
                for (int i = 0; i < threads; ++i) {
                    SRaster* map = i == 0 ? t.get() : maps[size_t(i - 1)].get();
                    // map and i change with each turn of the loop and are captured by value. The
                    // rest is captured by reference, which holds because the threads are joined
                    // before the chunk's variables go out of scope.
                    pool.emplace_back([&, map, i] {
                        // Workers take interleaved rows: with four threads, worker 1 renders
                        // chunkTop + 1, + 5, + 9 and so on. No two write the same row of the
                        // strip.
                        for (int64_t r = chunkTop + i; r < chunkEnd; r += threads) renderRow(*map, r, rowOut(r));
                    });
                }
                for (std::thread& th : pool) th.join();
            }
            // Progress is reported from the calling thread after the chunk is finished, once per
            // row, so a full run makes outH calls.
            for (int64_t r = chunkEnd - 1; r >= chunkTop; --r) {
                if (step && !step()) {
                    bmp.cancelWriting();
                    return CGisError::Cancelled();
                }
            }
        }
        const qint64 bytes = (bottom - top) * rowBytes;
        if (bmp.write(reinterpret_cast<const char*>(strip.data()), bytes) != bytes) {
            bmp.cancelWriting();
            return CGisError::Error(104, u"CRasterTransformWriter, cannot write %s", raster.TargetFilename);
        }
    }

    // The world file by the readers' rule (".bmp" -> ".bpw") and, with a system, the ".xref".
    const QString target = raster.TargetFilename;
    // A dot counts as an extension only after the last slash, so "a.b/map" has none and its world
    // file is "a.b/mapw".
    const qsizetype slash = target.lastIndexOf(u'/');
    const qsizetype dot = target.lastIndexOf(u'.');
    const QString base = dot > slash ? target.left(dot) : target;
    const QString ext4 = dot > slash ? target.mid(dot) : QString();
    const QString worldName = ext4.size() > 1 ? base + ext4.left(2) + ext4.right(1) + u"w"_s : target + u"w"_s;
    QSaveFile world(worldName);
    // World files place the centre of the upper-left pixel, hence the half-pixel shift: minX 100
    // and maxY 200 with size 2 give 101 and 199.
    const std::string text = Num(p) + "\n0\n0\n" + Num(-p) + "\n" + Num(ext.minX + p / 2) + "\n" + Num(ext.maxY - p / 2) + "\n";
    // The world file is written in full before either commit, so a write error here leaves both
    // existing files as they were.
    if (!world.open(QIODevice::WriteOnly) || world.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        bmp.cancelWriting();
        world.cancelWriting();
        return CGisError::Error(104, u"CRasterTransformWriter, cannot write %s", worldName);
    }
    if (!bmp.commit()) return CGisError::Error(104, u"CRasterTransformWriter, cannot write %s", target);
    if (!world.commit()) return CGisError::Error(104, u"CRasterTransformWriter, cannot write %s", worldName);
    if (raster.Projection.m_type != CGeoProjection::eNone) {
        std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
        // Unlike the world file, this refers to the upper-left corner, without a half-pixel shift.
        // The y scale is positive because raster y is negative downwards: row 3 lies at maxY - 3p.
        const double affine[6] = {p, 0, ext.minX, 0, p, ext.maxY};
        CRasterBase::WriteReferencingParams(root.get(), affine, raster.Projection);
        if (!root->SaveToFile(target + u".xref"_s))
            return CGisError::Error(104, u"CRasterTransformWriter, cannot write %s.xref", target);
    }
    // Filled only on success; on an error or a cancel the caller's structure stays unchanged.
    if (result) {
        result->target = target;
        result->width = outW;
        result->height = outH;
    }
    return nullptr;
}
