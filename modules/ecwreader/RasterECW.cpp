/*
 * Raster files are opened through GDAL and served to the base class's drawing from blocks already
 * scaled to the view. OpenFile must succeed first, as it sets the size, affine transform and band
 * count the rest relies on. DrawBitMap turns the target's corners into file pixels, PrepareView
 * finds or reads a block that covers them and makes it current, and iGetPixelColor answers from
 * that block. The blocks are also known to the raster cache, which can drop one and says so
 * through Notice_DeleteCacheBlock, so slots in m_blocks may be null.
 */
#include "modules/ecwreader/RasterECW.h"

#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRenderer.h"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Module state.
int32_t g_liveReaders = 0;
// Margin read around the view on each side, counted in target pixels.
int32_t g_marginFactor = 10;

// The module's application object: GDAL's drivers are registered while it is loaded.
struct CEcwReaderApp {
    CEcwReaderApp() { GDALAllRegister(); }
} g_app;

GDALDatasetH Dataset(void* view) { return static_cast<GDALDatasetH>(view); }

}  // namespace

#define ECW_EXPORT extern "C" __attribute__((visibility("default")))

// The cache limit is GDAL's own and holds for the whole process. The margin reaches only readers
// made later, because each copies it when constructed.
ECW_EXPORT int32_t SetParams(uint32_t cacheMegabytes, int32_t marginFactor)
{
    // Widened before the multiplication, since 4096 megabytes in bytes no longer fits 32 bits.
    GDALSetCacheMax64(GIntBig(cacheMegabytes) * 1048576);
    g_marginFactor = marginFactor;
    return g_marginFactor;
}

// Returns null when memory runs out, as the allocation doesn't throw.
ECW_EXPORT CRasterBase* GetRasterBase(CRasterGeoLayer* layer)
{
    return new (std::nothrow) CRasterECW(layer, &g_liveReaders, g_marginFactor);
}

ECW_EXPORT int32_t GetCountRefs() { return g_liveReaders; }

// ---- CRasterECW ------------------------------------------------------------------------------

CRasterECW::CRasterECW(CRasterGeoLayer* layer, int32_t* live, int32_t margin)
    : CRasterBase(layer), m_pLive(live), m_margin(margin)
{
    if (m_pLive) ++*m_pLive;
}

CRasterECW::~CRasterECW()
{
    if (m_pView) GDALClose(Dataset(m_pView));
    m_pView = nullptr;
    // The base drops the blocks from the cache without telling the reader.
    if (m_pCache) m_pCache->DeleteAllBlocksInRaster(this);
    else
        for (CECWCacheBlock* b : m_blocks) delete b;
    // The blocks are already gone on either path above; only stale pointers are dropped here.
    m_blocks.clear();
    m_pCurrent = nullptr;
    if (m_pLive) --*m_pLive;
}

CGisError* CRasterECW::OpenFile(const QString& path)
{
    // A reader opens one file in its life. A second call fails and leaves the first dataset in
    // place.
    if (m_pView) {
        RError(2, u"CRasterECW::OpenFile, can't open file");
        return RGisError();
    }
    GDALDatasetH ds = GDALOpenEx(path.toUtf8().constData(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                                 nullptr);
    if (!ds || GDALGetRasterCount(ds) < 1 || GDALGetRasterXSize(ds) < 1 || GDALGetRasterYSize(ds) < 1) {
        // m_pView doesn't hold the dataset yet, so the destructor wouldn't close it.
        if (ds) GDALClose(ds);
        return CGisError::Error(100, u"CRasterECW::OpenFile, can't open file");
    }
    m_pView = ds;
    // With more than three bands the first three are taken as red, green and blue.
    m_bands = std::min(3, GDALGetRasterCount(ds));

    m_epsg = 0;
    if (OGRSpatialReferenceH srs = GDALGetSpatialRef(ds)) {
        // The reference belongs to the dataset, and identifying the code can modify it, so this
        // works on a copy.
        OGRSpatialReferenceH copy = OSRClone(srs);
        if (copy && OSRAutoIdentifyEPSG(copy) == OGRERR_NONE) {
            const char* name = OSRGetAuthorityName(copy, nullptr);
            const char* code = OSRGetAuthorityCode(copy, nullptr);
            if (name && code && EQUAL(name, "EPSG")) m_epsg = std::atoi(code);
        }
        if (copy) OSRDestroySpatialReference(copy);
    }
    // The test itself sets the layer's projection when the code is known. An unknown code doesn't
    // stop the file from opening.
    if (m_epsg != 0 && m_pLayer && !m_pLayer->m_projection.InitFromEPSG(m_epsg))
        CGisError::Error(100, u"CRasterECW::OpenFile, unknown projection (EPSG code %d)", m_epsg);

    m_width = uint32_t(GDALGetRasterXSize(ds));
    m_height = uint32_t(GDALGetRasterYSize(ds));
    double gt[6] = {0, 1, 0, 0, 0, -1};
    const bool referenced = GDALGetGeoTransform(ds, gt) == CE_None;
    // The y step goes in as a positive number, and DrawBitMap negates the result to get a row that
    // counts downwards. With the top at y 100 and a step of 1, y 90 gives -10 and so row 10.
    SetAffineTransform(gt[1], 0, gt[0], 0, std::fabs(gt[5]), gt[3]);
    m_georeferenced = referenced;
    m_colorModel = CM_RGB24;
    m_bytesPerPixel = 3;
    const qsizetype slash = path.lastIndexOf(u'/');
    m_fullPath = path;
    m_fileName = slash < 0 ? path : path.mid(slash + 1);
    m_formatCode = FORMAT_ECW;
    return nullptr;
}

// Slots are emptied rather than erased, so the positions of the others hold and PrepareView can
// fill the gap later.
void CRasterECW::Notice_DeleteCacheBlock(CRasterCacheBlock* block)
{
    for (CECWCacheBlock*& b : m_blocks)
        if (b == block) b = nullptr;
    if (m_pCurrent == block) m_pCurrent = nullptr;
}

CGisError* CRasterECW::DrawBitMap(CPlainMap* map, CRasterMapLayer* layer, CVectorTransformer* transformer,
                                  CVectorRenderer* renderer)
{
    if (!renderer || !transformer || !m_pView) return nullptr;
    const STargetFormat target = renderer->DescribeTargetFormat();
    if (target.m_width <= 0 || target.m_height <= 0) return nullptr;
    // The target's corners through the transformer and the inverse affine, in file pixels
    // (the renderer draws rasters with its world transform at identity).
    const double sx[4] = {0, double(target.m_width), double(target.m_width), 0};
    const double sy[4] = {0, 0, double(target.m_height), double(target.m_height)};
    // Pairs of x and y in the order top left, top right, bottom right, bottom left. PrepareView
    // measures the scale along the first two, so the order matters.
    double corners[8];
    for (int i = 0; i < 4; ++i) {
        const C2DPoint screen{sx[i], sy[i]};
        CVectorPoint p;
        transformer->ScreenToMapD(&screen, &p);
        corners[2 * i] = m_ix1 * p.x + m_ix2 * p.y + m_ix3;
        corners[2 * i + 1] = -(m_iy1 * p.x + m_iy2 * p.y + m_iy3);
    }
    CMapSettings* settings = map ? map->GetMapSettings() : nullptr;
    const CGeoProjection projection = settings ? CGeoProjection(settings->MapProjection) : CGeoProjection();
    const double scale = map ? map->GetScaleDenominator() : 0;
    bool drawn = false;
    if (CGisError* e = PrepareView(map, projection, scale, corners, target.m_width, &drawn)) return e;
    // Nothing of the image in view is not an error.
    if (!drawn) return nullptr;
    m_pGetPixel = static_cast<PixelHook>(&CRasterECW::iGetPixelColor);
    return CRasterBase::DrawBitMap(map, layer, transformer, renderer);
}

CGisError* CRasterECW::PrepareView(CPlainMap* map, const CGeoProjection& projection, double scale,
                                   const double corners[8], int width, bool* drawn)
{
    *drawn = false;
    if (!m_pView || width <= 0) return nullptr;
    // The view may be rotated or mirrored in the file, so any corner can hold an extreme.
    double minX = corners[0], maxX = corners[0], minY = corners[1], maxY = corners[1];
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, corners[2 * i]);
        maxX = std::max(maxX, corners[2 * i]);
        minY = std::min(minY, corners[2 * i + 1]);
        maxY = std::max(maxY, corners[2 * i + 1]);
    }
    const double W = m_width, H = m_height;
    if (minX > W || maxX < 0 || minY > H || maxY < 0) return nullptr;
    // File pixels per target pixel along the top edge: 2000 file pixels across a 1000 pixel target
    // give 2, and a margin factor of 10 then adds 20 file pixels per side.
    const double r = std::hypot(corners[2] - corners[0], corners[3] - corners[1]) / width;
    // Written as a negated test so that NaN is refused along with zero.
    if (!(r > 0) || !std::isfinite(r)) return nullptr;
    const double m = m_margin * r;
    const double mx0 = minX - m, mx1 = maxX + m, my0 = minY - m, my1 = maxY + m;
    // The reuse test takes the view clipped to the image, so a view hanging over the edge can
    // still be covered.
    const double cx0 = std::max(minX, 0.0), cx1 = std::min(maxX, W);
    const double cy0 = std::max(minY, 0.0), cy1 = std::min(maxY, H);

    // This map's block, when it still covers the view at the same scale.
    CECWCacheBlock* own = nullptr;
    size_t ownSlot = 0;
    for (size_t i = 0; i < m_blocks.size(); ++i)
        if (m_blocks[i] && m_blocks[i]->m_pMap == map) {
            own = m_blocks[i];
            ownSlot = i;
            break;
        }
    // The scale must match exactly, so a zoom reads again while a small pan stays within the
    // margin.
    if (own && own->m_projection == projection && own->m_scale == scale && own->m_mx0 <= cx0 && own->m_mx1 >= cx1 &&
        own->m_my0 <= cy0 && own->m_my1 >= cy1) {
        if (m_pCache) m_pCache->ObjectUsed(own);
        m_pCurrent = own;
        *drawn = true;
        return nullptr;
    }
    if (own) {
        // The slot and m_pCurrent are cleared before the block goes, so neither is left pointing
        // at freed memory.
        m_blocks[ownSlot] = nullptr;
        if (m_pCurrent == own) m_pCurrent = nullptr;
        if (m_pCache) m_pCache->DeleteCacheBlock(own, false);
        else delete own;
    }

    // The window read; its ends are included, as the decoder's are.
    const int32_t x0 = int32_t(std::max(mx0, 0.0));
    const int32_t y0 = int32_t(std::max(my0, 0.0));
    // The last column is W - 1, as the ends are included: with W 1000 and a margin reaching 1010,
    // x1 is 999.
    const int32_t x1 = int32_t(mx1 >= W ? W - 1 : mx1);
    const int32_t y1 = int32_t(my1 >= H ? H - 1 : my1);
    if (x1 < x0 || y1 < y0) return nullptr;
    const int32_t columns = x1 - x0 + 1, rows = y1 - y0 + 1;
    // The block has about the target's resolution: 1040 columns at r 2 give 520, and 100 columns
    // at r 0.25 give 400.
    const double ow = std::floor(columns / r), oh = std::floor(rows / r);
    if (ow < 1 || oh < 1) return nullptr;
    // Checked while still double, because converting a value out of int32_t's range is undefined.
    if (ow > 0x7FFFFFFF || oh > 0x7FFFFFFF) return nullptr;
    const int32_t outW = int32_t(ow), outH = int32_t(oh);
    const uint64_t bytes = uint64_t(outW) * uint64_t(outH) * 3;
    // GetSize returns the length plus 152 as an int, and this limit keeps that sum in range.
    if (bytes > 0x7FFFFFFFull - 152) {
        RError(2, u"CRasterECW::DrawBitMap,  NCS::CView::SetView failed");
        return RGisError();
    }
    BYTE* data = new (std::nothrow) BYTE[bytes];
    if (!data) return CGisError::OutOfMemory();
    auto* block = new (std::nothrow) CECWCacheBlock;
    if (!block) {
        delete[] data;
        return CGisError::OutOfMemory();
    }
    block->m_pData = data;
    block->m_length = uint32_t(bytes);
    block->m_pOwner = this;
    block->m_pMap = map;
    block->m_projection = projection;
    block->m_scale = scale;
    block->m_mx0 = mx0;
    block->m_my0 = my0;
    block->m_mx1 = mx1;
    block->m_my1 = my1;
    block->m_x0 = x0;
    block->m_x1 = x1;
    block->m_y0 = y0;
    block->m_y1 = y1;
    block->m_width = outW;
    block->m_height = outH;
    // Taken from the rounded size instead of 1 / r, so the last column stays inside. For 1001
    // columns at r 2 the block is 500 wide and column 1000 lands on 499; 1 / r would give 500.
    block->m_scaleX = double(outW) / columns;
    block->m_scaleY = double(outH) / rows;

    GDALDatasetH ds = Dataset(m_pView);
    int bandMap[3] = {1, 2, 3};
    // The spacings of 3 bytes per pixel and 1 per band interleave the bands as iGetPixelColor
    // expects them.
    const CPLErr err = GDALDatasetRasterIO(ds, GF_Read, x0, y0, columns, rows, data, outW, outH, GDT_Byte, m_bands,
                                           bandMap, 3, GSpacing(outW) * 3, 1);
    ++m_reads;
    if (err != CE_None) {
        delete block;
        RError(2, u"CRasterECW::DrawBitMap,  NCS::CView::ReadLineRGB failed");
        return RGisError();
    }
    // One band is grey; two leave blue dark.
    if (m_bands < 3) {
        // The read leaves the bytes of absent bands unwritten, and new didn't clear the buffer.
        for (uint64_t i = 0; i < bytes; i += 3) {
            if (m_bands == 1) data[i + 1] = data[i + 2] = data[i];
            else data[i + 2] = 0;
        }
    }
    bool placed = false;
    for (CECWCacheBlock*& b : m_blocks)
        if (!b) {
            b = block;
            placed = true;
            break;
        }
    if (!placed) m_blocks.push_back(block);
    // The block is listed and current before the cache gets it, because a notice sent from within
    // AddCacheBlock must find both pointers to clear.
    m_pCurrent = block;
    // A block larger than the whole cache is dropped at once; the notice then empties its slot.
    if (m_pCache) m_pCache->AddCacheBlock(block);
    *drawn = true;
    return nullptr;
}

uint32_t CRasterECW::iGetPixelColor(int column, int row)
{
    const CECWCacheBlock* b = m_pCurrent;
    // Without a current block, or left of or above the window, the colour is 0.
    if (!b || column < b->m_x0 || row < b->m_y0) return 0;
    const int64_t by = int64_t((row - b->m_y0) * b->m_scaleY);
    // Example: with x0 100 and a scale of 0.5, column 107 gives 3.5 and so block column 3.
    const int64_t bx = int64_t((column - b->m_x0) * b->m_scaleX);
    if (bx >= b->m_width || by >= b->m_height) return 0;
    const BYTE* p = b->m_pData + (by * b->m_width + bx) * 3;
    // Red is in bits 16 to 23, blue in the lowest byte, and the top byte stays 0.
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}
